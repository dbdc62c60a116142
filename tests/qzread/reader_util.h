// Helpers for the qzread tests: feed a stream in given pieces and record what
// the reader reports, in a form two readings can be compared by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzread.h"
#include "test_util.h"

namespace qztest {

// One reported event, payload bytes included (as a hash).
struct ReadEvent {
    bool problem = false;
    QZR_Packet packet{};  // payload pointer cleared
    QZR_Problem issue{};
    Bytes payload;
    bool copied = false;  // the payload was not inside the piece it came with

    std::string Describe() const;  // one line, for comparisons and messages
};

struct Reading {
    std::vector<ReadEvent> events;
    int format = QZR_FORMAT_AUTO;

    size_t Packets() const;
    size_t Problems() const;
    const ReadEvent* FirstProblem() const;
    std::string Describe() const;  // every event, one a line
};

// Feeds data to a fresh reader of the format in pieces ending at the given
// cut offsets (ascending, each below size), each piece its own allocation of
// exactly its length, then ends the input. Fails the test on any misuse
// status from the reader.
Reading ReadInPieces(int format, const Bytes& data, const std::vector<size_t>& cuts);

inline Reading ReadWhole(int format, const Bytes& data) {
    return ReadInPieces(format, data, {});
}

// A valid stream of three packets per format, made by the library:
//   TOLV  key (45 bytes) at 0, predicted (34) at 45, audio (39) at 79
//   New   key (21) at 0, predicted (10) at 21, audio (11) at 31
//   Sh    video packets at 0, 1040 and 2080 (numbers 1 to 3), audio (19) at 3120
Bytes ValidStream(int format);

// A longer stream: many frames of varied sizes (up to maxPayload), audio
// between them, made with the library from a seed.
Bytes LongStream(int format, uint32_t seed, size_t frames, size_t maxPayload);

}  // namespace qztest
