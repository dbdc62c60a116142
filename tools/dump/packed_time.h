// A packet's packed time as seconds, for the listing's duration and the
// remux's clock alike.
#pragma once

#include <cstdint>

namespace qztools {

// A packed frame time in seconds (since 1970; any fields give some count).
int64_t PackedSeconds(uint32_t packed);

}  // namespace qztools
