// Parameters that change on the way (stream_changes.h).
#include "pack/stream_changes.h"

#include <algorithm>

#include "media/adts.h"
#include "media/start_code.h"
#include "pack/frame_time.h"
#include "wire_codes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavutil/intreadwrite.h>
}

namespace qztools {
namespace {

// The profile_idc values an H.264 SPS may begin with.
bool IsH264Profile(uint8_t p) {
    switch (p) {
        case 44:
        case 66:
        case 77:
        case 83:
        case 86:
        case 88:
        case 100:
        case 110:
        case 118:
        case 122:
        case 128:
        case 134:
        case 135:
        case 138:
        case 139:
        case 144:
        case 244: return true;
        default: return false;
    }
}

std::string Channels(uint32_t n) {
    return std::to_string(n) + (n == 1 ? " channel" : " channels");
}

}  // namespace

uint32_t PrimingSamples(const AVPacket* first, const AVCodecParameters* stream) {
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(first, AV_PKT_DATA_SKIP_SAMPLES, &size);
    // The side data begins with the samples to skip at the start, as a 32-bit little-endian
    // number. A zero there does not settle the matter: the stream's initial padding is still
    // asked.
    if (skip != nullptr && size >= 4 && AV_RL32(skip) != 0) {
        return AV_RL32(skip);
    }
    return stream->initial_padding > 0 ? static_cast<uint32_t>(stream->initial_padding) : 0;
}

bool HoldsOtherCodec(qzmedia::VideoCodec codec, const uint8_t* p, size_t n) {
    // Parameter sets come before a frame's slices: the look ends at the first
    // slice, so the slice data (nearly all of the bytes) is not searched.
    const size_t end = qzmedia::FirstSlice(codec == qzmedia::VideoCodec::H265, p, n);
    // The bound i + 4 < end keeps both bytes read after the three-byte start code inside the
    // range, so a start code with fewer than two bytes behind it ends the search.
    for (size_t i = qzmedia::FindStartCode(p, end, 0); i + 4 < end;
         i = qzmedia::FindStartCode(p, end, i + 3)) {
        // In an H.265 stream, the bytes 0x67 0x64 match: 0x67 & 0x9F is 0x07, 0x67 & 0x60 is 0x60,
        // and 0x64 is profile 100. In an H.264 stream only the exact pair 0x40 0x01 does.
        const uint8_t a = p[i + 3], b = p[i + 4];
        // An H.265 VPS of layer 0 (type 0, never written, in H.264); an H.264
        // SPS with a nonzero reference level (a reserved type in H.265).
        if (codec == qzmedia::VideoCodec::H264
                ? a == 0x40 && b == 0x01
                : (a & 0x9F) == 0x07 && (a & 0x60) != 0 && IsH264Profile(b)) {
            return true;
        }
    }
    return false;
}

// The options and both names are kept by reference, so they must outlive this object. What the
// stream says (m_streamWidth, m_sampleRate) is held apart from what the packets carry (m_width,
// m_carriedRate), since the command line may fix the latter. The first stretch is measured against
// the stream's exact rate fraction, not the whole number in fields.fps.
StreamChanges::StreamChanges(const PackOptions& options, qzmedia::Format format,
                             const VideoInfo& video, const std::optional<AudioInfo>& audio,
                             const CarriedFields& fields, const std::string& videoName,
                             const std::string& audioName, Note note)
    : m_options(options),
      m_format(format),
      m_codec(video.codec),
      m_audioCodec(audio ? audio->codec : qzmedia::AudioCodec::Aac),
      m_audioIndex(audio ? audio->index : 0),
      m_videoName(videoName),
      m_audioName(audioName),
      m_note(std::move(note)),
      m_rateWatch(fields.fps),
      m_fps(fields.fps),
      m_rateNum(video.rateNum),
      m_rateDen(video.rateDen),
      m_sinceCarried{video.rateNum, video.rateDen},
      m_sizes(video.codec),
      m_streamWidth(video.width),
      m_streamHeight(video.height),
      m_width(fields.width),
      m_height(fields.height),
      m_sampleRate(audio ? audio->sampleRate : 0),
      m_carriedRate(fields.sampleRate),
      m_channels(audio ? audio->channels : 1) {}

std::string StreamChanges::What(const MediaFrame& m, bool video) const {
    return (video ? m_videoName + ": video frame "
                  : m_audioName + ": audio (stream #" + std::to_string(m_audioIndex) + ") frame ") +
           std::to_string(m.number) + " (at " + ClockText(m.timeUs) + ")";
}

// True means go on packing. False leaves the reason in m_stopMessage, and Video or Audio passes
// the false on to its caller.
bool StreamChanges::Refuse(const std::string& where) {
    if (m_options.allowTruncated) {
        return true;
    }
    m_stopMessage = RefusalMessage(where) + "; what was packed before is kept";
    return false;
}

std::string StreamChanges::CarriedFromHere(const qzmedia::FieldFit& fit) const {
    return fit.fits || m_options.allowTruncated ? "; the packets from here carry it" : "";
}

bool StreamChanges::FollowSize(const MediaFrame& m) {
    uint32_t w = 0, h = 0;
    // The key test comes before SizeOf, so only key frames are copied and parsed. Nothing is
    // followed when the command line gives the size, or when the stream gave no width at the start
    // to compare with.
    if (!m.key || m_options.width || m_streamWidth == 0 || !m_sizes.SizeOf(m.data, m.size, w, h) ||
        (w == m_streamWidth && h == m_streamHeight)) {
        return true;
    }
    const qzmedia::FieldFit fit = qzmedia::FitPictureSize(m_format, w, h);
    // A size that is refused is not carried, so the note does not say it is.
    m_note(What(m, true) + ": the picture size changes from " + std::to_string(m_streamWidth) +
           "x" + std::to_string(m_streamHeight) + " to " + std::to_string(w) + "x" +
           std::to_string(h) + CarriedFromHere(fit));
    // The new size is stored before any refusal. When truncation is allowed, later key frames then
    // compare equal to it and the same change is not noted again.
    m_streamWidth = m_width = w;
    m_streamHeight = m_height = h;
    return !NoteUnfit(fit, m_videoName, m_note) || Refuse(m_videoName);
}

// The codec is checked first, because m_sizes parses with the first codec's parser only. The rate
// follows, then the size, and the frame is counted in its stretch last. The three outputs are
// written only when the result is true.
bool StreamChanges::Video(const MediaFrame& m, uint32_t& fps, uint32_t& width, uint32_t& height) {
    if (HoldsOtherCodec(m_codec, m.data, m.size)) {
        const qzmedia::VideoCodec other = m_codec == qzmedia::VideoCodec::H264
                                              ? qzmedia::VideoCodec::H265
                                              : qzmedia::VideoCodec::H264;
        m_stopMessage = What(m, true) + ": the video changes from " +
                        qzmedia::VideoCodecName(m_codec) + " to " + qzmedia::VideoCodecName(other) +
                        ", which libavformat goes on reading as the stream's first codec: the "
                        "rest of the input is not packed (what was packed before is kept)";
        return false;
    }
    // Times before zero count as zero in the stretches; the rate watch below still gets the time
    // as it is.
    const int64_t us = std::max<int64_t>(m.timeUs, 0);
    // Sh packets carry the rate of the frame that writes them, whatever its
    // kind; TOLV and New only on key frames (TOLV's clock steps at the last
    // key frame's rate).
    const FrameRateWatch::Step step =
        m_options.fps ? FrameRateWatch::Step{}
                      : m_rateWatch.Add(m.timeUs, m.key || m_format == qzmedia::Format::Sh);
    // A rate still waiting for a key frame is noted before another can replace it. For example,
    // with 25 carried, 30 settles and waits; if 25 then settles again, the change to 30 is noted
    // as not carried, and nothing new waits because 25 is already in the packets.
    if (step.settled != 0) {
        NoteUncarried(false);
        if (step.carried == 0 && step.settled != m_fps) {
            m_settledAt = What(m, true);
            m_settledFps = step.settled;
            // Measured against the old rate, since that is what these frames go on carrying until
            // a key frame comes.
            m_sinceSettled = {m_rateNum, m_rateDen};
        }
    }
    if (step.carried != 0) {
        const qzmedia::FieldFit fit = qzmedia::FitFrameRate(m_format, step.carried);
        m_note(What(m, true) + ": the frame rate changes from " + std::to_string(m_fps) + " to " +
               std::to_string(step.carried) + " fps, as the frames' times show" +
               CarriedFromHere(fit));
        m_fps = step.carried;
        m_rateNum = static_cast<int>(step.carried);
        m_rateDen = 1;
        // The old stretch is closed before the new one replaces it. This frame is added further
        // down, so it counts as the first of the new stretch.
        EndStretch(m_sinceCarried);
        m_sinceCarried = {m_rateNum, m_rateDen};
        // The waiting rate is dropped here; otherwise the next NoteUncarried would report it as
        // not carried.
        m_settledFps = 0;
        if (NoteUnfit(fit, m_videoName, m_note) && !Refuse(m_videoName)) {
            return false;
        }
    }
    if (!FollowSize(m)) {
        return false;
    }
    // While a settled rate waits, a frame counts in both stretches: the one since the last carried
    // change, and the shorter one since the new rate settled.
    m_sinceCarried.Add(us);
    if (m_settledFps != 0) {
        m_sinceSettled.Add(us);
    }
    fps = m_fps;
    width = m_width;
    height = m_height;
    return true;
}

bool StreamChanges::Audio(const MediaFrame& m, uint32_t& sampleRate) {
    // Set before the early returns, so a frame with nothing to follow still gets the rate carried
    // so far. It is set again below once a change has been taken in.
    sampleRate = m_carriedRate;
    if (m_audioCodec != qzmedia::AudioCodec::Aac) {
        return true;
    }
    // The sample rate must be known, as the delay is divided by it. Half the rate is added to
    // round to the nearest millisecond: 2112 samples at 44100 Hz give (2112000 + 22050) / 44100 =
    // 48 ms.
    if (m.primingSamples != 0 && !m_primingNoted && m_sampleRate != 0) {
        m_primingNoted = true;
        m_note(
            m_audioName + ": the AAC starts with " + std::to_string(m.primingSamples) +
            " samples of encoder delay that the packets cannot carry; a remux plays them, "
            "so its audio starts " +
            std::to_string((uint64_t{m.primingSamples} * 1000 + m_sampleRate / 2) / m_sampleRate) +
            " ms late");
    }
    if (qzmedia::AdtsFrameSize(m.data, m.size) == 0) {
        return true;
    }
    const uint32_t rate = qzmedia::AdtsSampleRate(m.data);
    // Channel configuration 0 leaves the count to the payload.
    const uint32_t channels = static_cast<uint32_t>(qzmedia::AdtsChannels(m.data));
    // A zero from the header means it does not give the value, so it is not taken as a change.
    const bool newRate = rate != 0 && rate != m_sampleRate;
    const bool newChannels = channels != 0 && channels != m_channels;
    if (!newRate && !newChannels) {
        return true;
    }
    std::string text = What(m, false) + ": the AAC changes";
    if (newRate) {
        text += " from " + std::to_string(m_sampleRate) + " to " + std::to_string(rate) + " Hz";
    }
    if (newChannels) {
        text += std::string(newRate ? " and" : "") + " from " + Channels(m_channels) + " to " +
                std::to_string(channels);
    }
    // With --sample-rate the carried rate stays as it is, but m_sampleRate below still follows the
    // stream, so a change is noted once and not again for each later frame.
    if (newRate && !m_options.sampleRate) {
        text += "; the packets from here carry " +
                (qzwire::SampleRateCode(rate) != qzwire::kNoSampleRateCode
                     ? std::to_string(rate) + " Hz"
                     : std::string("what they can of it"));
        m_carriedRate = rate;
    } else if (newRate) {
        text += "; the packets carry --sample-rate's " + std::to_string(m_carriedRate) + " Hz";
    }
    if (newChannels) {
        text += "; no packet field holds the channel count: it changes in the AAC headers only";
    }
    m_note(text);
    m_sampleRate = newRate ? rate : m_sampleRate;
    m_channels = newChannels ? channels : m_channels;
    sampleRate = m_carriedRate;
    // Only a new rate that goes into the packets can be refused; a change of channels alone never
    // stops the run.
    if (newRate && !m_options.sampleRate &&
        NoteUnfit(qzmedia::FitSampleRate(m_format, rate), m_audioName, m_note) &&
        !Refuse(m_audioName)) {
        return false;
    }
    return true;
}

// Does nothing unless a rate is waiting, and clears it at the end, so a rate is noted once at
// most. m_fps is still the old rate here, which is why Video calls this before it changes m_fps.
void StreamChanges::NoteUncarried(bool atEnd) {
    if (m_settledFps == 0) {
        return;
    }
    m_note(m_settledAt + ": the frame rate changes from " + std::to_string(m_fps) + " to " +
           std::to_string(m_settledFps) +
           " fps, as the frames' times show, but no key frame came after it to carry it from" +
           (atEnd ? "" : " before the rate changed again") + "; the packets after it carry " +
           std::to_string(m_fps));
    // Its frames carried at the old rate were measured at the new one: a
    // stretch of their own.
    EndStretch(m_sinceSettled);
    m_settledFps = 0;
}

void StreamChanges::EndStretch(const RateStretch& stretch) {
    // Only the first misfit is kept, so End gives one variable-rate note however many stretches
    // fail to fit.
    if (!m_misfit && !stretch.Fits()) {
        m_misfit = stretch;
    }
}

void StreamChanges::End() {
    if (m_options.fps) {
        return;
    }
    // This goes first so that the shorter stretch since the uncarried rate settled is judged
    // before the longer one that contains it, and is the one kept if both misfit.
    NoteUncarried(true);
    EndStretch(m_sinceCarried);
    if (m_misfit) {
        NoteVariableRate(*m_misfit, m_videoName, m_note);
    }
}

}  // namespace qztools
