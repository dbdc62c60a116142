// qzmux: packs H.264 or H.265 access units and A-law, mu-law or AAC frames
// into a TOLV, New or Sh stream through the packing library, interleaved by
// running time.
#pragma once

#include <gst/gst.h>

namespace qzgst {

// The GType of the enum the elements' format properties take (tolv, new, sh).
GType FormatEnumType();

gboolean RegisterQzMux(GstPlugin* plugin);

}  // namespace qzgst
