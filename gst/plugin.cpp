// The GStreamer plugin "qzstream": the qzmux and qzdemux elements and the
// typefinder of the three formats. Its file name (libgstqzstream.so) must
// match the name below, or GStreamer refuses to load it.
#include <gst/gst.h>

#include "qzdemux.h"
#include "qzmux.h"
#include "typefind.h"

static gboolean plugin_init(GstPlugin* plugin) {
    return qzgst::RegisterQzMux(plugin) && qzgst::RegisterQzDemux(plugin) &&
           qzgst::RegisterTypeFinder(plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qzstream,
                  "Records and plays TOLV, New and Sh streams through the qzstream and qzread "
                  "libraries",
                  plugin_init, QZGST_VERSION, "MIT/X11", "qzstream", "qzstream")
