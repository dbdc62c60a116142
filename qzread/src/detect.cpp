// Format detection (detect.h): the decision from the first bytes, and the
// problem count that weighs New against Sh.
#include "detect.h"

#include <cstring>

#include "packet_kinds.h"
#include "parsers/parse.h"
#include "reader_limits.h"

namespace qzread {
namespace {

// Problems of reading data[0, size) as format, up to the first candidate that
// needs more bytes.
size_t CountProblems(int format, const uint8_t* data, size_t size, bool final) {
    QZR_Packet pk;
    QZR_Problem pr;
    size_t problems = 0;
    size_t pos = 0;
    bool haveNumber = false;
    uint32_t last = 0;
    while (pos < size) {
        const Outcome o = Parse(format, data + pos, size - pos, final, pos, pk, pr);
        // A candidate that still waits for bytes says nothing against the format, so counting
        // stops here without adding a problem.
        if (o.kind == Outcome::NeedMore) {
            break;
        }
        if (o.kind == Outcome::Packet) {
            if (pk.kind == QZR_KIND_CHUNK) {
                // The first chunk only sets the base, since a stream may start at any number.
                // After that a repeat counts like a gap: 7 then 7, or 7 then 9, adds one. The
                // unsigned sum wraps, so 0 may follow 0xFFFFFFFF.
                problems += haveNumber && pk.number != last + 1;
                haveNumber = true;
                last = pk.number;
            }
            pos += pk.size;
            continue;
        }
        ++problems;
        // Stepping past the failed byte keeps FindStart from returning the same candidate again.
        ++pos;
        if (size - pos < 4) {
            break;
        }
        pos += FindStart(format, data + pos, size - pos);
    }
    return problems;
}

Detection Decided(int format) {
    return {Detection::Decided, format, 0};
}

}  // namespace

Detection DetectFormat(const uint8_t* p, size_t n, bool final) {
    if (n < 4) {
        if (!final) {
            return {Detection::NeedMore, 0, 4};
        }
        return {n == 0 ? Detection::Empty : Detection::NotAStream, 0, 0};
    }
    if (std::memcmp(p, "TOLV", 4) == 0) {
        return Decided(QZR_FORMAT_TOLV);
    }
    // This test must come before the two below: both formats list F0, so the Sh lookup would claim
    // every audio start. New audio has its payload from byte 8, where Sh wants eight zeros, so
    // nonzero data there counts against Sh.
    if (StartCode(p) && p[3] == 0xF0) {
        if (n < kDetectWindow && !final) {
            return {Detection::NeedMore, 0, kDetectWindow};
        }
        const size_t sh = CountProblems(QZR_FORMAT_SH, p, n, final);
        const size_t nw = CountProblems(QZR_FORMAT_NEW, p, n, final);
        return Decided(nw < sh ? QZR_FORMAT_NEW : QZR_FORMAT_SH);
    }
    if (StartCode(p) && FindKind(QZR_FORMAT_SH, p[3]) != nullptr) {
        return Decided(QZR_FORMAT_SH);
    }
    if (StartCode(p) && FindKind(QZR_FORMAT_NEW, p[3]) != nullptr) {
        return Decided(QZR_FORMAT_NEW);
    }
    return {Detection::NotAStream, 0, 0};
}

}  // namespace qzread
