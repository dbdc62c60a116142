// Parses one TOLV packet: a self-contained packet per frame.
//
//   0   "TOLV"
//   4   packet type: FD key, FC predicted, FB picture, F0 audio
//   5   the frame kind's low byte (00 for audio), then 00 FF (video) or FF FF
//   8   frame sequence number, 32 bits
//   12  total length, 32 bits
//   16  packed frame time
//   20  video millisecond clock, 16 bits (0 for audio)
//   22  extension length: 8 key and picture, 0 predicted, 4 audio
//   23  checksum: the low byte of the sum of bytes 0 to 22
//   24  extension: 80 attribute width/8 height/8 81 00 encoding rate (video),
//       83 attribute encoding rate-code (audio)
//       the payload, then "tolv" and the total length again
#pragma once

#include "parsers/outcome.h"

namespace qzread {

// headOnly: decides from the header and extension alone (see ParseHead in
// parse.h); the trailer is then CheckTolvTrailer's.
Outcome ParseTolv(const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& packet,
                  QZR_Problem& problem, bool headOnly = false);

// Checks the 8-byte trailer of a TOLV packet of `total` bytes at stream
// offset at: Packet when it closes the packet, else Damaged.
Outcome CheckTolvTrailer(const uint8_t* trailer, uint64_t at, uint32_t total, QZR_Problem& problem);

}  // namespace qzread
