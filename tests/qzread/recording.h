// Recordings for the seeker's tests: streams of each format made with the
// packing library from a recipe (parts joined, a clock set back, audio, H.264
// or H.265 access units), and a source in memory that a seeker reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "qzread.h"
#include "test_util.h"

namespace qztest {

// A source of bytes in memory, of which `visible` are written so far; reads
// reaching failFrom fail. Read is its QZR_ReadAt.
struct Source {
    Bytes data;
    uint64_t visible = 0;
    uint64_t failFrom = UINT64_MAX;

    static int Read(void* opaque, uint64_t offset, void* buffer, size_t size, size_t* got);
};

// 2026-03-01 12:00:00, as QZR_PackedSeconds counts.
constexpr int64_t kBase = 1772366400;

// The civil date and time of seconds since 1970.
Time TimeOf(int64_t seconds);

// One recorder's run: `frames` video frames at 25 a second from a wall-clock
// start (milliseconds after kBase; its fraction puts the first frame inside
// a second), with the wall clock set back by `stepBack` seconds from frame
// `stepAt` on.
struct Part {
    int64_t startMs;
    size_t frames;
    size_t stepAt = SIZE_MAX;
    int64_t stepBack = 0;
    int codec = 0;  // 264 or 265; 0: the recipe's
};

struct Recipe {
    int format;
    std::vector<Part> parts;  // each from a fresh coder, joined
    int codec = 264;          // 264 or 265
    size_t gop = 25;          // frames from a key frame to the next
    bool video = true;
    bool audio = true;  // audio packets between the frames (every 64 ms with no video)
    // Sh: the first part's last video packet is cut in half where the next
    // part joins it (a recording cut off mid-packet).
    bool cutAtJoin = false;
    // Every seventh predicted frame (TOLV) or audio packet (New, Sh) carries a
    // complete packet of the format inside its payload, with a time an hour
    // off: what a resynchronisation must not take for the stream.
    bool nested = false;
    // Audio that starts this long before the first frame (New and Sh frame
    // audio alike: detection weighs the two).
    int64_t audioLead = 0;
    size_t keyBytes = 3000;   // the least a key frame's slice holds (up to twice as much)
    size_t frameBytes = 200;  // the least a predicted frame's slice holds (up to 1300 more)
    bool delimiters = true;   // access unit delimiters (many encoders write none)
    // Frame i is a key frame when (i + keyPhase) % gop is 0.
    size_t keyPhase = 0;
    // The last smallTail predicted frames of each second hold 40 to 80 bytes
    // (Sh: they share a video packet with the next second's first frame).
    size_t smallTail = 0;
    // B-frames: up to this many predicted frames in a row are decoded after
    // the frame shown after them (they carry the second they are shown in),
    // as encoders with B-frames write them; with pyramid the middle one of
    // each row comes first, as a reference for the others.
    size_t bframes = 0;
    bool pyramid = false;
};

// Annex B access units whose bytes are never 0 outside their start codes; a
// key frame's delimiter says I (10), a predicted one's P (30). With no
// delimiter, only a key frame's parameter sets tell the codec.
Bytes Unit(int codec, bool key, size_t size, uint32_t seed, bool delimiter = true);

Bytes Make(const Recipe& recipe, uint32_t seed = 1);

}  // namespace qztest
