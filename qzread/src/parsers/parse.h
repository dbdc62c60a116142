// The parser of a format chosen by its code, and where a format's packets
// may start: what the reader resynchronises on after a problem.
#pragma once

#include "parsers/outcome.h"

namespace qzread {

// Parses the candidate at p with the format's parser (see outcome.h), after
// setting the packet's offset and type byte.
Outcome Parse(int format, const uint8_t* p, size_t avail, bool final, uint64_t at,
              QZR_Packet& packet, QZR_Problem& problem);

// Parses only the candidate's head, for a reader that can step over payloads
// (the seeker): every check of Parse before the payload. Packet then means
// the head is valid: the packet's fields, size and payloadSize are set and
// payload is null. A TOLV packet still needs its trailer checked
// (CheckTolvTrailer), and a Sh video packet is checked whole, so its head is
// all of it (kShPacket bytes) and its payload is set. Needs at most
// kLongestHead bytes.
Outcome ParseHead(int format, const uint8_t* p, size_t avail, bool final, uint64_t at,
                  QZR_Packet& packet, QZR_Problem& problem);

// Whether a packet of the format starts at p; p holds at least 4 bytes.
bool StartsAt(int format, const uint8_t* p);

// The first i in [0, n - 3) at which a packet starts, or n - 3 when none does
// (the last three positions need bytes that are not there yet). n >= 4.
size_t FindStart(int format, const uint8_t* p, size_t n);

}  // namespace qzread
