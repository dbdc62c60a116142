// Little-endian field readers: every multi-byte field of the three formats is
// little-endian and may sit at any alignment. Shared by the reader, qzdump,
// the tests and the fuzz targets.
#pragma once

#include <cstdint>

namespace qzread {

inline uint32_t Le16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace qzread
