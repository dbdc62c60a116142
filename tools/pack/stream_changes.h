// Parameters that change on the way, followed from the frame where they
// change, each change with one note naming the file, the frame and its time:
//
//   picture size from the key frames' parameter sets (pack/picture_size.h),
//                carried from the key frame that gives a new one.
//   frame rate   from the frames' times (pack/frame_rate_watch.h), carried
//                from the next key frame (in Sh, whose every packet carries
//                it, from the frame where it settled); a new rate that no key
//                frame came after before the end or the next change is
//                noted as not carried. The variable-rate note at the end
//                gives the first stretch of frames whose times do not fit
//                the rate they carry: between carried changes, or from a
//                rate that was not carried on.
//   AAC          each frame's ADTS header gives its sample rate and channel
//                count: a new rate is carried from that frame; no packet
//                field holds the channel count, so its change is only noted.
//   codec        libavformat reads a stream on as the codec it began with
//                (MPEG-TS keeps a PID's first stream type; a raw stream has
//                one parser): a frame that holds the other codec's parameter
//                sets stops the run there, keeping what was packed before.
//
// --size, --fps and --sample-rate fix what they give. A new size or rate the
// format cannot hold follows the refusal rule of the start
// (pack/carried_fields.h): noted, and unless --allow-truncated-fields the
// rest is refused there (exit 1; what was packed before is kept).
//
// Also noted once: an AAC that starts with priming samples (encoder delay),
// which no packet field can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "media/codecs.h"
#include "media/stream_format.h"
#include "pack/carried_fields.h"
#include "pack/frame_rate_watch.h"
#include "pack/media_input.h"
#include "pack/options.h"
#include "pack/picture_size.h"

struct AVCodecParameters;
struct AVPacket;

namespace qztools {

// The samples of encoder delay an AAC stream's first packet says it starts
// with (libavformat's skip-samples side data, as MP4's edit list gives it, or
// the stream's initial padding); 0 when it says none.
uint32_t PrimingSamples(const AVPacket* first, const AVCodecParameters* stream);

// Whether an Annex B frame of a stream of codec holds the parameter sets of
// the other one (an H.265 VPS in H.264, an H.264 SPS in H.265) before its
// first slice, where parameter sets are.
bool HoldsOtherCodec(qzmedia::VideoCodec codec, const uint8_t* frame, size_t size);

class StreamChanges {
  public:
    using Note = std::function<void(const std::string&)>;
    StreamChanges(const PackOptions& options, qzmedia::Format format, const VideoInfo& video,
                  const std::optional<AudioInfo>& audio, const CarriedFields& fields,
                  const std::string& videoName, const std::string& audioName, Note note);

    // A frame about to be packed: the frame rate and picture size, or the
    // sample rate, to carry with it. False when the rest of the input is not
    // packed (the run keeps what was packed before and exits 1), StopMessage
    // saying why.
    bool Video(const MediaFrame& frame, uint32_t& fps, uint32_t& width, uint32_t& height);
    bool Audio(const MediaFrame& frame, uint32_t& sampleRate);
    const std::string& StopMessage() const { return m_stopMessage; }

    // After the last frame, if any: notes a new rate that was not carried,
    // and a variable frame rate (NoteVariableRate).
    void End();

  private:
    bool Refuse(const std::string& where);
    // "; the packets from here carry it" unless the new value is refused.
    std::string CarriedFromHere(const qzmedia::FieldFit& fit) const;
    bool FollowSize(const MediaFrame& frame);
    // The note for a rate settled on that no key frame carried, if any.
    void NoteUncarried(bool atEnd);
    void EndStretch(const RateStretch& stretch);
    std::string What(const MediaFrame& frame, bool video) const;

    const PackOptions& m_options;
    const qzmedia::Format m_format;
    const qzmedia::VideoCodec m_codec;
    const qzmedia::AudioCodec m_audioCodec;
    const int m_audioIndex;
    const std::string& m_videoName;
    const std::string& m_audioName;
    const Note m_note;

    FrameRateWatch m_rateWatch;
    uint32_t m_fps;
    int m_rateNum, m_rateDen;  // carried
    RateStretch m_sinceCarried;
    std::string m_settledAt;    // the frame where a rate not carried yet settled
    uint32_t m_settledFps = 0;  // ... that rate, or 0
    RateStretch m_sinceSettled;
    std::optional<RateStretch> m_misfit;  // the first stretch that does not fit its rate

    PictureSizeWatcher m_sizes;
    uint32_t m_streamWidth, m_streamHeight;  // 0 when the stream gave none
    uint32_t m_width, m_height;              // carried

    uint32_t m_sampleRate, m_carriedRate, m_channels;
    bool m_primingNoted = false;

    std::string m_stopMessage;
};

}  // namespace qztools
