/*
 * Copies a payload with one memcpy.
 */
#include "byte_writer.h"

namespace qz {

void CopyPayload(uint8_t* dst, const void* src, size_t n) noexcept {
    // memcpy forbids null pointers even for zero bytes.
    if (n != 0) {
        std::memcpy(dst, src, n);
    }
}

}  // namespace qz
