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

namespace {

void PutSize(uint8_t* at, size_t size) {
    at[0] = static_cast<uint8_t>(size >> 24);
    at[1] = static_cast<uint8_t>(size >> 16);
    at[2] = static_cast<uint8_t>(size >> 8);
    at[3] = static_cast<uint8_t>(size);
}

}  // namespace

bool ToLengthPrefixedInPlace(uint8_t* frame, size_t n, size_t* written) {
    uint8_t first[4] = {};  // what the first size overwrites: a byte and a start code
    size_t done = 0;        // the frame's bytes converted so far
    for (size_t code = FindStartCode(frame, n, 0); code < n;) {
        const size_t begin = code + 3;
        code = FindStartCode(frame, n, begin);
        size_t end = code;
        if (end < n && end > begin && frame[end - 1] == 0) {
            --end;  // the leading zero of a 4-byte start code
        }
        if (end <= begin || begin != done + 4) {
            // This unit would move: the sizes written go back to the start
            // codes they took the place of (only the first may have been
            // anything but 00 00 00 01).
            for (size_t at = 0; at < done;) {
                const size_t size = size_t{frame[at]} << 24 | size_t{frame[at + 1]} << 16 |
                                    size_t{frame[at + 2]} << 8 | frame[at + 3];
                if (at == 0) {
                    std::memcpy(frame, first, 4);
                } else {
                    frame[at] = frame[at + 1] = frame[at + 2] = 0;
                    frame[at + 3] = 1;
                }
                at += 4 + size;
            }
            return false;
        }
        if (done == 0) {
            std::memcpy(first, frame, 4);
        }
        PutSize(frame + done, end - begin);
        done = end;
    }
    *written = done;
    return true;
}

}  // namespace qzmedia
