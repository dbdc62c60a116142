// The parser of a format, and packet starts (parse.h).
#include "parsers/parse.h"

#include <cstring>

#include "packet_kinds.h"
#include "parsers/new_parser.h"
#include "parsers/sh_parser.h"
#include "parsers/tolv_parser.h"

namespace qzread {

// Routes a candidate to the parser of its format and finds where the next one may lie. Parse wants
// the whole packet, while ParseHead passes headOnly so that payloads can be stepped over; both set
// offset and type before the parser runs. To resynchronise, FindStart skims the bytes with
// StartsAt as its test. Nothing is kept between calls.
Outcome Parse(int format, const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& pk,
              QZR_Problem& pr) {
    pk.offset = at;
    pk.type = avail > 4 ? p[format == QZR_FORMAT_TOLV ? 4 : 3] : 0;
    switch (format) {
        case QZR_FORMAT_TOLV: return ParseTolv(p, avail, final, at, pk, pr);
        case QZR_FORMAT_NEW: return ParseNew(p, avail, final, at, pk, pr);
        default: return ParseSh(p, avail, final, at, pk, pr);
    }
}

Outcome ParseHead(int format, const uint8_t* p, size_t avail, bool final, uint64_t at,
                  QZR_Packet& pk, QZR_Problem& pr) {
    pk.offset = at;
    pk.type = avail > 4 ? p[format == QZR_FORMAT_TOLV ? 4 : 3] : 0;
    switch (format) {
        case QZR_FORMAT_TOLV: return ParseTolv(p, avail, final, at, pk, pr, true);
        case QZR_FORMAT_NEW: return ParseNew(p, avail, final, at, pk, pr, true);
        default: return ParseSh(p, avail, final, at, pk, pr, true);
    }
}

bool StartsAt(int format, const uint8_t* p) {
    if (format == QZR_FORMAT_TOLV) {
        return std::memcmp(p, "TOLV", 4) == 0;
    }
    // 00 00 01 also opens units inside H.264 and H.265 byte streams, so the type byte must be one
    // the format knows too.
    return StartCode(p) && FindKind(format, p[3]) != nullptr;
}

size_t FindStart(int format, const uint8_t* p, size_t n) {
    const size_t last = n - 3;  // positions [0, last) have 4 bytes
    const uint8_t lead = format == QZR_FORMAT_TOLV ? 'T' : 0;
    size_t i = 0;
    while (i < last) {
        // Searching only up to last leaves StartsAt its 4 bytes: with n = 10, last is 7 and
        // position 6 reads bytes 6 to 9.
        const void* hit = std::memchr(p + i, lead, last - i);
        if (hit == nullptr) {
            return last;
        }
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
        if (StartsAt(format, p + i)) {
            return i;
        }
        ++i;
    }
    return last;
}

}  // namespace qzread
