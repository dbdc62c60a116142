// qzdemux's audio: A-law, mu-law or AAC by the packets' code (or an ADTS
// header), the rate and channels, and each frame's time by its samples.
#include <algorithm>

#include "demux_state.h"
#include "media/adts.h"
#include "wire_codes.h"

// Turns each audio packet that has a payload into one timed buffer on the audio pad. The first
// such packet settles the coding, which then holds until RemovePads; the rate, channels and sample
// count are worked out anew for each packet. They must be stored before EnsureAudioPad, which
// builds the caps from them, and the pad must exist before Push. The video clock serves as the
// reference when a packet gives no usable time.
#define GST_CAT_DEFAULT qzdemux_debug

namespace qzgst {

// A packet's audio codec, by its code (or an ADTS header).
AudioCoding DemuxState::CodingOf(const QZR_Packet& pk) const {
    const uint32_t aac =
        ReaderFormat() == QZR_FORMAT_NEW ? qzwire::kNewAudioCodeAac : qzwire::kAudioCodeAac;
    return pk.encoding == qzwire::kAudioCodeALaw    ? AudioCoding::ALaw
           : pk.encoding == qzwire::kAudioCodeMuLaw ? AudioCoding::MuLaw
           : pk.encoding == aac || qzmedia::AdtsFrameSize(pk.payload, pk.payloadSize) != 0
               ? AudioCoding::Aac
               : AudioCoding::None;
}

void DemuxState::OnAudio(const QZR_Packet& pk) {
    if (pk.payloadSize == 0) {
        return;
    }
    if (m_audioCoding != AudioCoding::Unknown && m_audioCoding != AudioCoding::None &&
        m_audio.pad != nullptr) {
        const AudioCoding coding = CodingOf(pk);
        if (coding != m_audioCoding && coding != AudioCoding::None) {
            // Another audio codec (recordings joined): new streams.
            m_audioCoding = coding;
            NewStreams();
        }
    }
    if (m_audioCoding == AudioCoding::Unknown) {
        m_audioCoding = CodingOf(pk);
        if (m_audioCoding == AudioCoding::None) {
            GST_ELEMENT_WARNING(m_self, STREAM, CODEC_NOT_FOUND,
                                ("the audio is neither A-law, mu-law nor AAC: it is left out"),
                                ("audio code %u", pk.encoding));
        }
    }
    if (m_audioCoding == AudioCoding::None) {
        return;
    }
    uint32_t rate, channels = 1;
    uint64_t samples;
    if (m_audioCoding == AudioCoding::Aac) {
        const size_t first = qzmedia::AdtsFrameSize(pk.payload, pk.payloadSize);
        rate = first != 0 ? qzmedia::AdtsSampleRate(pk.payload) : m_audioRate;
        channels =
            first != 0 ? static_cast<uint32_t>(qzmedia::AdtsChannels(pk.payload)) : m_audioChannels;
        uint64_t frames = 0;
        for (size_t at = 0, n;
             at < pk.payloadSize &&
             (n = qzmedia::AdtsFrameSize(pk.payload + at, pk.payloadSize - at)) != 0;
             at += n) {
            ++frames;
        }
        samples = 1024 * (frames != 0 ? frames : 1);
    } else {
        rate = QZR_SampleRateHz((pk.fields & QZR_HAS_RATE_CODE) != 0 ? pk.rateCode : 0);
        samples = pk.payloadSize;
    }
    if (rate == 0) {
        rate = m_audioRate != 0 ? m_audioRate : 8000;
    }
    m_audioRate = rate;
    m_audioChannels = channels != 0 ? channels : 1;
    if (!EnsureAudioPad()) {
        return;
    }
    const GstClockTime duration = gst_util_uint64_scale(samples, GST_SECOND, rate);
    const bool timed = (pk.fields & QZR_HAS_TIME) != 0;
    GstClockTime t;
    if (timed) {
        // The first packet of a second is at the second's start, the rest
        // follow by their samples; after a seek (in the middle of a second)
        // the first goes where the video is.
        const int64_t second = QZR_PackedSeconds(pk.packedTime);
        std::optional<GstClockTime> time;
        if (!m_haveAudioSecond || second != m_audioSecond) {
            time = StreamTime(second * 1000);
            if (!m_haveAudioSecond && m_audioWaits && time && m_video.started) {
                time = std::max(*time, std::min(ShownVideo(), *time + GST_SECOND - duration));
            }
        }
        m_haveAudioSecond = true;
        m_audioSecond = second;
        t = m_audio.Place(time, 0, duration, kBehindVideo, false);
    } else {
        if (m_audioWaits && !m_video.started) {
            return;  // after a seek: nothing to time it by before the video
        }
        t = m_audio.Advance(std::nullopt,
                            m_video.started ? std::optional(ShownVideo()) : std::nullopt, duration,
                            kBehindAudio);
    }
    GstBuffer* b = gst_buffer_new_memdup(pk.payload, pk.payloadSize);
    GST_BUFFER_PTS(b) = GST_BUFFER_DTS(b) = t;
    GST_BUFFER_DURATION(b) = duration;
    if (m_audio.discont) {
        GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
        m_audio.discont = false;
    }
    Push(m_audio, b);
    SettlePads(m_audio);
}

}  // namespace qzgst
