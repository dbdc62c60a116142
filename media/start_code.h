// Finding the start codes (00 00 01) of Annex B video, for every reader of
// H.264 and H.265 in the tools and the plugin: compressed video holds zero
// and 01 bytes far more often than start codes, so the search compares the
// three bytes at every offset of a block at once (AVX2 or SSE2 where the
// processor has them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzmedia {

// The offset of the first 00 00 01 at or after `from` in [p, p + n), or n.
size_t FindStartCode(const uint8_t* p, size_t n, size_t from);

// Whether a NAL unit whose header begins with `header` is a slice (coded
// picture data): H.264 types 1 to 5, H.265 types 0 to 31.
constexpr bool IsSliceUnit(bool h265, uint8_t header) {
    return h265 ? (header >> 1 & 0x3F) <= 31 : (header & 0x1F) >= 1 && (header & 0x1F) <= 5;
}

// The offset of the start code of the first slice in an Annex B frame, or
// n: the frame's parameter sets and other headers all come before it.
size_t FirstSlice(bool h265, const uint8_t* p, size_t n);

}  // namespace qzmedia
