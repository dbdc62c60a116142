// Annex B to length-prefixed NAL units (length_prefixed.h).
#include "media/length_prefixed.h"

#include <cstring>

#include "media/start_code.h"

namespace qzmedia {

size_t ToLengthPrefixed(const uint8_t* in, size_t n, uint8_t* out) {
    size_t written = 0;
    for (size_t code = FindStartCode(in, n, 0); code < n;) {
        const size_t begin = code + 3;
        code = FindStartCode(in, n, begin);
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

}  // namespace qzmedia
