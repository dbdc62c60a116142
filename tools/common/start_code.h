// Finding the start codes (00 00 01) of Annex B video, for every reader of
// H.264 and H.265 in the tools and the plugin: compressed video holds zero
// and 01 bytes far more often than start codes, so the search compares the
// three bytes at every offset of a block at once (AVX2 or SSE2 where the
// processor has them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qztools {

// The offset of the first 00 00 01 at or after `from` in [p, p + n), or n.
size_t FindStartCode(const uint8_t* p, size_t n, size_t from);

}  // namespace qztools
