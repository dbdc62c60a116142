// Parses one New packet: framed by the start code 00 00 01 and a type byte,
// with no trailer and no checksum.
//
//   key frame (FD: codes 2 and 4, FB: code 1), 16 bytes before the payload
//     0  00 00 01 type    4  01 for H.265, else 00
//     5  frame rate in bits 0-4, attribute in 5-7
//     6  width / 8        7  height / 8
//     8  packed frame time     12  payload length, 32 bits
//   predicted frame (FC, FA), 8 bytes: 00 00 01 type, payload length, 32 bits
//   audio (F0), 8 bytes: 00 00 01 F0, audio code, rate code, length, 16 bits
#pragma once

#include "parsers/outcome.h"

namespace qzread {

// headOnly: decides from the header alone (see ParseHead in parse.h).
Outcome ParseNew(const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& packet,
                 QZR_Problem& problem, bool headOnly = false);

}  // namespace qzread
