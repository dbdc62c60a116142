// H.264 and H.265 frames from Annex B (each NAL unit behind a 00 00 01 or
// 00 00 00 01 start code) into the length-prefixed form Matroska and MP4
// carry (each NAL unit behind its size, 4 bytes big-endian). The muxers
// would convert a frame themselves, through a growing buffer and a slower
// scan; converting into the packet the frame goes out in saves that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/start_code.h"

namespace qzmedia {

// The most bytes ToLengthPrefixed writes for n bytes of Annex B: every unit
// it writes took at least 4 bytes and grows by at most 1.
constexpr size_t LengthPrefixedBound(size_t n) {
    return n + n / 4;
}

// Writes the NAL units of an Annex B frame to out (LengthPrefixedBound(n)
// bytes of room) as libavformat's muxers do: bytes before the first start
// code are dropped, a unit ends where the next start code begins (its zero
// byte included, for a 4-byte one) and empty units are left out. Returns the
// bytes written; 0 when the frame holds no NAL unit.
size_t ToLengthPrefixed(const uint8_t* in, size_t n, uint8_t* out);

// Converts an Annex B frame to what ToLengthPrefixed writes, in its own
// bytes, where that leaves every NAL unit where it is: each behind a 4-byte
// start code (or a 3-byte one after the frame's first byte), none empty.
// Only the start codes are overwritten, with the sizes; *written is then the
// frame's new size (n, or 0 without a NAL unit). Returns false, with the
// frame as it was, where the units would move.
bool ToLengthPrefixedInPlace(uint8_t* frame, size_t n, size_t* written);

}  // namespace qzmedia
