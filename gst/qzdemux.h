// qzdemux: reads a TOLV, New or Sh stream with qzread as it arrives and
// puts its video and audio out on sometimes pads, time-stamped.
#pragma once

#include <gst/gst.h>

namespace qzgst {

gboolean RegisterQzDemux(GstPlugin* plugin);

}  // namespace qzgst
