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

// What the top-level boxes of a seekable MP4/MOV input show: known when
// they could be walked (each has a printable type and a size), the box the
// input ends inside of if any, and where the index (moov) is when it is
// whole. Moves io's position.
struct Mp4Boxes {
    bool known = false;
    std::string cut;  // as CutMp4Box says it
    int64_t moovOffset = 0;
    uint64_t moovSize = 0;  // 0: no whole moov box
};
Mp4Boxes WalkMp4Boxes(AVIOContext* io);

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

// Why an input of format (null when not recognised) could not be opened:
// error is libavformat's, said the last thing its demuxer logged. An MP4
// cut inside a box is called cut short; one whose boxes are whole is said
// to have a damaged index; the question whether the file is complete is
// asked only when the boxes cannot be walked (a pipe).
std::string OpenFailureMessage(const std::string& name, AVIOContext* io,
                               const AVInputFormat* format, const std::string& error,
                               const std::string& said);

}  // namespace qztools
