// qzdump's listing: one line per packet and problem, then a summary, as
// compact "key=value|..." lines or as JSON lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "qzread.h"

namespace qztools {

// A packet's line: its offset, kind, type and size, the fields it carries,
// its payload's size.
void PrintPacket(const QZR_Packet& packet, bool json, std::FILE* out);

// A problem's line: its offset and message.
void PrintProblem(const QZR_Problem& problem, bool json, std::FILE* out);

// What the summary line counts.
struct Summary {
    uint64_t packets = 0;
    uint64_t byKind[6] = {};  // indexed by QZR_KIND_*
    uint64_t payloadBytes = 0;
    uint64_t videoFrames = 0;
    uint32_t frameRate = 0;
    bool haveTime = false;
    uint32_t firstTime = 0, lastTime = 0;
    uint64_t problems = 0;
    QZR_Problem first{};

    void Count(const QZR_Packet& p);
    void Print(bool json, int format, uint64_t bytes, std::FILE* out) const;
};

}  // namespace qztools
