// Format detection: which format a stream is in, from its first bytes.
//
// "TOLV" is TOLV; a start code and a type only Sh or only New has decides
// for that format. A stream that starts with audio (00 00 01 F0), which both
// New and Sh frame that way, is read both ways over its first kDetectWindow
// bytes, and the reading with fewer problems wins (Sh on a tie).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzread {

struct Detection {
    enum Kind {
        Decided,     // format says which
        NeedMore,    // decided by `needed` bytes from the start
        NotAStream,  // the stream starts like none of the formats
        Empty,       // the input ended with no bytes at all
    } kind;
    int format;     // Decided: QZR_FORMAT_*
    size_t needed;  // NeedMore
};

// Decides from the stream's first n bytes at p; final says no more will come.
Detection DetectFormat(const uint8_t* p, size_t n, bool final);

}  // namespace qzread
