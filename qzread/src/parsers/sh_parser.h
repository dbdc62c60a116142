// Parses one Sh packet: video as fixed 1040-byte packets that carry 1024
// bytes of one continuous video stream each, audio one packet per frame.
//
//   video (F2), 1040 bytes
//     0  00 00 01 F2      4  00
//     5  frame rate << 3  6  size word: width / 16 in bits 3-8, height / 16
//                            in bits 9-15, bits 0-2 zero
//     8  packed frame time    12  packet number, 32 bits
//     16 1024 bytes of the video stream
//   audio (F0), 16 bytes before the payload
//     0  00 00 01 F0      4  the encoding code's low byte
//     5  rate code        6  payload length, 16 bits
//     8  eight zero bytes
#pragma once

#include "parsers/outcome.h"

namespace qzread {

// headOnly: decides audio from its header alone (see ParseHead in parse.h);
// a video packet is always checked whole.
Outcome ParseSh(const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& packet,
                QZR_Problem& problem, bool headOnly = false);

}  // namespace qzread
