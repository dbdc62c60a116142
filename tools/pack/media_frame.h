// What qzpack's media input hands out: one frame as a coder takes it, and the
// failures reading an input can end in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVPacket;

namespace qztools {

// A failure, with the exit status it deserves: kExitUsage for what the
// command line named wrongly or what qzpack does not support, kExitFailure
// for an input that breaks while it is read.
struct InputError {
    int status = 0;
    std::string message;  // names the input and, where one helps, a way out
};

// Damage that does not stop the run: a frame that cannot be packed and is
// left out, or an input that ended damaged (truncated, a read error) or
// quiet (--timeout), which ends the run with exit 1 too.
struct Damage {
    bool frameSkipped = false;  // else the input as a whole was damaged
    std::string message;        // names the input, the stream, the frame and its time
    bool timedOut = false;      // the input sent nothing for --timeout: no damage
    bool packedAsItIs = false;  // a damaged frame that is packed next, unless -xerror stops
};

struct PacketFree {
    void operator()(AVPacket* packet) const;
};

// One frame as a coder takes it.
struct MediaFrame {
    bool video = false;
    bool key = false;     // video: the demuxer marks a random-access point
    uint64_t number = 0;  // of the frame in its stream, skipped frames counted
    int64_t orderUs = 0;  // decode time from the input's start, for interleaving
    int64_t timeUs = 0;   // presentation time from the input's start
    const uint8_t* data = nullptr;
    size_t size = 0;
    // AAC, the stream's first frame: the samples of encoder delay the input
    // says it starts with.
    uint32_t primingSamples = 0;
    // The demuxer marks the packet corrupt (an MPEG-TS packet of it lost,
    // say): it is packed as it is, as a copy keeps it, and named in damage.
    bool corrupt = false;
    std::string damage;  // that warning, once the frame has its number
    // Whichever of the two holds the bytes.
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::vector<uint8_t> bytes;
};

}  // namespace qztools
