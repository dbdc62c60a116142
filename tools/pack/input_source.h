// The inside of MediaInputs, shared by its opening (media_input.cpp), its
// stream choice (stream_choice.cpp) and its interleaving (interleave.cpp):
// one opened input, and one chosen stream of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pack/cut_input.h"
#include "pack/frame_conversion.h"
#include "pack/media_input.h"
#include "pack/watched_io.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace qztools {

// What the command line says an audio input holds, for raw streams: its
// --audio-codec, or for an audio-only input the G.711 its name ends in.
std::optional<qzmedia::AudioCodec> AudioHintOf(const InputRequest& request);

// Sets a usage error (kExitUsage); returns false.
bool UsageError(InputError& error, const std::string& message);

struct MediaInputs::Source {
    Source();
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    std::string path;  // as the command line gave it
    AVFormatContext* ctx = nullptr;
    WatchedIo watched;          // opened here, so that probing and opening can be told apart
    AVIOContext* io = nullptr;  // watched's, which the demuxer reads
    AVPacket* packet = nullptr;
    bool ended = false;
    std::optional<int64_t> originUs;         // the earliest time of its chosen streams
    int errorsAtOpen = 0;                    // demuxer errors logged while it was opened
    std::optional<uint32_t> timeoutSeconds;  // InputRequest::timeoutSeconds
    int64_t againSinceUs = -1;               // the first of a run of "try again" reads
    unsigned streamsSeen = 0;                // MPEG-TS makes streams as its tables name them
    // An MPEG-TS input whose bytes ended inside a packet (judged once they
    // ended), and the last frame read of the packet's stream since: it may
    // be the one cut short, which only the input's end tells.
    bool endJudged = false;
    std::optional<TsCut> tsCut;
    AVPacket* held = nullptr;
    // MPEG-TS: the losses by PID the demuxer's log showed, as far as frames
    // marked corrupt have accounted for them.
    std::map<int, int> lossesSeen;
    // Clears the corrupt mark of a packet that no loss explains.
    void JudgeCorrupt(AVPacket* packet, int pid);
    // Sets tsCut once the bytes have ended (interleave.cpp).
    void JudgeEnd();
    // "N bytes into the 188-byte MPEG-TS packet at byte B", for tsCut.
    std::string CutPacketText() const;
    // Whether held is the frame tsCut cut short.
    bool HeldFrameIsCut() const;
};

struct MediaInputs::Stream {
    Stream(Source& source, AVStream* st, bool video, qzmedia::AudioCodec audioCodec,
           uint32_t channels)
        : source(&source), frames(source.path, st, video, audioCodec, channels, source.originUs) {}

    Source* source;
    FrameConverter frames;
};

}  // namespace qztools
