// The inside of MediaInputs, shared by its opening (media_input.cpp) and its
// interleaving (interleave.cpp): one opened input, and one chosen stream of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pack/frame_conversion.h"
#include "pack/media_input.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace qztools {

struct MediaInputs::Source {
    Source();
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    std::string path;  // as the command line gave it
    AVFormatContext* ctx = nullptr;
    AVIOContext* io = nullptr;  // opened here, so that probing and opening can be told apart
    AVPacket* packet = nullptr;
    bool ended = false;
    std::optional<int64_t> originUs;  // the earliest time of its chosen streams
    int errorsAtOpen = 0;             // demuxer errors logged while it was opened
};

struct MediaInputs::Stream {
    Stream(Source& source, AVStream* st, bool video, AudioCodec audioCodec, uint32_t channels)
        : source(&source), frames(source.path, st, video, audioCodec, channels, source.originUs) {}

    Source* source;
    FrameConverter frames;
};

}  // namespace qztools
