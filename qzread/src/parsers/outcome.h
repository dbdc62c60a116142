// What parsing one candidate packet gives, shared by the three parsers: a
// packet, a problem, bytes that start no packet, or how many bytes from the
// candidate's start would decide it.
//
// Every parser is a pure function of the candidate's bytes:
//   Outcome Parse<Format>(const uint8_t* p, size_t avail, bool final, uint64_t at,
//                         QZR_Packet& packet, QZR_Problem& problem)
// p holds avail bytes of the candidate, at is its stream offset, and final
// says no more bytes will come. A parser decides only from the bytes it has
// and never from how many happen to be there, except when final: that is
// what makes any split of a stream read as the whole. It fills packet for
// Packet and problem for Damaged, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qzread.h"

namespace qzread {

struct Outcome {
    enum Kind { Packet, Damaged, NotAStart, NeedMore } kind;
    size_t needed;  // NeedMore: bytes from the candidate's start that decide it
};

inline Outcome Need(size_t n) {
    return {Outcome::NeedMore, n};
}

inline Outcome NotAStart() {
    return {Outcome::NotAStart, 0};
}

// Fills a problem (the message printf-style, cut to fit); returns Damaged.
Outcome Damage(QZR_Problem& problem, uint64_t offset, uint32_t kind, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// A candidate cut short by the end of the input.
Outcome Truncated(QZR_Problem& problem, uint64_t at, const char* what, size_t needed, size_t left);

// Whether p starts with the start code 00 00 01 that New and Sh packets begin with.
inline bool StartCode(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

}  // namespace qzread
