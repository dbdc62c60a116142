// Telling an input that was cut short from one that ended where its
// container lets it end, by the bytes it ends with, where the demuxers stay
// silent (pack/truncation_detector.h has what they do say). Each check
// speaks only when the bytes leave no doubt: a complete input is never
// called cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct AVIOContext;
struct AVInputFormat;

namespace qztools {

// An MPEG-TS input that ends inside a packet.
struct TsCut {
    int64_t packetOffset = 0;  // where the cut packet begins
    size_t bytes = 0;          // how many of its bytes arrived
    std::optional<int> pid;    // its PID, when its header arrived
    bool unitStart = false;    // it begins a PES packet (a frame's first bytes)
};

// tail: the last tailSize bytes of an MPEG-TS input, ending at endOffset;
// packetSize: 188, 192 (a 4-byte prefix before each packet) or 204 (16
// bytes after). The packets' phase is found from the sync bytes of the last
// whole packets; nothing is said when it is not clear.
std::optional<TsCut> FindTsCut(const uint8_t* tail, size_t tailSize, int64_t endOffset,
                               int packetSize);

// For a seekable MP4/MOV input: the top-level box the input ends inside of,
// as "its moov box (the index) at byte 40 holds 3386 bytes, of which only
// 260 are in the file", or empty when every box is whole or the boxes cannot
// be told. Moves io's position.
std::string CutMp4Box(AVIOContext* io);

// For an input of format that could not be opened or holds no stream to
// pack: "NAME: the file is cut short: ..." when it is an MP4/MOV cut inside
// a box, with what the demuxer said (said, if any); else empty.
std::string CutShortMessage(const std::string& name, AVIOContext* io, const AVInputFormat* format,
                            const std::string& said);

}  // namespace qztools
