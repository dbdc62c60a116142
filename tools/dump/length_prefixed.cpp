// Annex B to length-prefixed NAL units (length_prefixed.h).
#include "dump/length_prefixed.h"

#include <cstring>

namespace qztools {

size_t FindStartCode(const uint8_t* p, size_t n, size_t from) {
    // The 01 byte is rare inside NAL units: memchr finds the candidates
    // many bytes at a time.
    for (size_t i = from + 2; i < n;) {
        const auto* hit = static_cast<const uint8_t*>(std::memchr(p + i, 1, n - i));
        if (hit == nullptr) {
            break;
        }
        const size_t at = static_cast<size_t>(hit - p);
        if (p[at - 1] == 0 && p[at - 2] == 0) {
            return at - 2;
        }
        i = at + 1;
    }
    return n;
}

size_t ToLengthPrefixed(const uint8_t* in, size_t n, uint8_t* out) {
    size_t written = 0;
    for (size_t code = FindStartCode(in, n, 0); code < n;) {
        const size_t begin = code + 3;
        code = begin <= n ? FindStartCode(in, n, begin) : n;
        size_t end = code;
        if (end < n && end > begin && in[end - 1] == 0) {
            --end;  // the leading zero of a 4-byte start code
        }
        if (end <= begin) {
            continue;
        }
        const size_t size = end - begin;
        out[written] = static_cast<uint8_t>(size >> 24);
        out[written + 1] = static_cast<uint8_t>(size >> 16);
        out[written + 2] = static_cast<uint8_t>(size >> 8);
        out[written + 3] = static_cast<uint8_t>(size);
        std::memcpy(out + written + 4, in + begin, size);
        written += 4 + size;
    }
    return written;
}

}  // namespace qztools
