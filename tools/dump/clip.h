// The ends of a range of a Sh stream, as qzdump writes them (--cut) and hands
// them on (listing aside, --video-out and --remux get the same bytes): Sh
// video runs through its 1024-byte packets whatever the frame boundaries, so
// the first packet of a range also holds the end of the frame before its key
// frame, and the last one the start of the frame after its end. Those bytes
// become filler at the start, and the ending a recording gets from qzpack
// (filler, then end of stream) at the end, so a clip decodes from its first
// packet and its last frame is known complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/codecs.h"

namespace qztools {

constexpr size_t kShPacketSize = 1040;  // a Sh video packet: 16-byte header, 1024 bytes
constexpr size_t kShHeaderSize = 16;

// The first video packet of a clip: the packet with its payload's first
// `skip` bytes (0 to 1023) made filler.
void ShClipStart(const uint8_t* packet, uint32_t skip, qzmedia::VideoCodec codec, uint8_t* out);

// The last video packets of a clip from the packet that holds the frame after
// its end: that packet's header and first `keep` payload bytes, then the
// ending, which may take one packet more (numbered on). Writes 0 bytes for
// keep 0 (the clip ends at a packet's edge), else 1040 or 2080 into out
// (room for 2080); returns how many.
size_t ShClipEnd(const uint8_t* packet, uint32_t keep, qzmedia::VideoCodec codec, uint8_t* out);

}  // namespace qztools
