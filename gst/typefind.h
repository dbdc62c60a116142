// The typefinder of TOLV, New and Sh streams, so that decodebin and playbin
// find qzdemux by themselves.
#pragma once

#include <gst/gst.h>

namespace qzgst {

gboolean RegisterTypeFinder(GstPlugin* plugin);

}  // namespace qzgst
