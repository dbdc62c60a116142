// The remux's audio (audio_track.h).
#include "dump/audio_track.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "av/av_util.h"
#include "wire_codes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/mathematics.h>
}

namespace qztools {

AudioTrack::~AudioTrack() {
    av_bsf_free(&m_bsf);
}

// False means that m_failure holds an error. Audio that is refused, skipped or ended by a
// configuration change still returns true, so the rest of the remux can go on.
bool AudioTrack::Add(const QZR_Packet& p) {
    if (m_refused || p.payloadSize == 0) {
        return true;
    }
    // The codec doubles as the mark that Start has run: it stays AV_CODEC_ID_NONE until a packet
    // settles it, and a refusal is remembered in m_refused instead.
    if (m_params.codec == AV_CODEC_ID_NONE && !Start(p)) {
        return false;
    }
    if (m_refused) {
        return true;
    }
    if (m_params.codec != AV_CODEC_ID_AAC) {
        // A-law and mu-law take one byte per sample and Start sets one channel, so the payload
        // size is also the sample count.
        return Frame(p.payload, p.payloadSize, p.payloadSize);
    }
    // One or more ADTS frames of 1024 samples each.
    size_t at = 0;
    // Once a change has ended the audio, m_ended keeps this loop from running for later packets
    // too.
    while (at < p.payloadSize && !m_ended) {
        const size_t n = qzmedia::AdtsFrameSize(p.payload + at, p.payloadSize - at);
        // Each frame is measured against what is left of the packet, so a frame cut off at its end
        // gives 0. The frames before it are already handled by then.
        if (n == 0) {
            std::fprintf(stderr, "qzdump: remux: audio at offset %llu is not ADTS; skipped\n",
                         static_cast<unsigned long long>(p.offset));
            return true;
        }
        const AacConfig config = AacConfigOf(p.payload + at);
        if (m_waiting) {
            // The frame after the waiting one decides. With 48000 Hz current and a 44100 Hz frame
            // waiting, a 48000 Hz frame here means a damaged header; any other configuration means
            // a change, and the waiting frame's becomes the current one where the container keeps
            // ADTS.
            if (!Decide(config == m_current)) {
                // Decide also returns false when the change merely ended the audio, which is no
                // failure.
                return !m_failure.failed;
            }
        }
        // Compared after Decide, which may have replaced m_current: a second frame of the new
        // configuration now matches and is written, while one of a third configuration waits in
        // its turn.
        if (!(config == m_current)) {
            // Decided by the next frame.
            m_waiting = true;
            // Copied, because the frame that decides may come in a later packet.
            m_waitingFrame.assign(p.payload + at, p.payload + at + n);
            m_waitingConfig = config;
            m_waitingOffset = p.offset;
        } else if (!Frame(p.payload + at, n, 1024)) {
            return false;
        }
        at += n;
    }
    return true;
}

bool AudioTrack::Decide(bool damaged) {
    m_waiting = false;
    if (damaged) {
        // The first five are reported one by one; Finish gives the total, these five included.
        if (++m_damaged <= 5) {
            std::fprintf(stderr,
                         "qzdump: remux: the ADTS header of the audio frame at offset %llu is "
                         "damaged (%u Hz, %d channels, where the frames before and after are "
                         "%u Hz, %d); the frame is skipped\n",
                         static_cast<unsigned long long>(m_waitingOffset), m_waitingConfig.rate,
                         m_waitingConfig.channels, m_current.rate, m_current.channels);
        }
        return true;
    }
    if (!Change(m_waitingConfig, m_waitingOffset)) {
        return false;
    }
    // Written before Add goes on to the frame that decided it, so the order of the input is kept.
    return Frame(m_waitingFrame.data(), m_waitingFrame.size(), 1024);
}

void AudioTrack::Finish() {
    // The last frame has no frame after it: one that differs from those
    // before it is taken for damaged too.
    if (m_waiting) {
        Decide(true);
    }
    if (m_damaged > 5) {
        std::fprintf(stderr, "qzdump: remux: %llu audio frames with damaged headers skipped\n",
                     static_cast<unsigned long long>(m_damaged));
    }
}

AudioTrack::AacConfig AudioTrack::AacConfigOf(const uint8_t* adts) {
    // The top two bits of the third ADTS byte are the profile: 0x50 >> 6 is 1, "LC" in the table
    // in Change.
    return {qzmedia::AdtsSampleRate(adts), qzmedia::AdtsChannels(adts), adts[2] >> 6};
}

bool AudioTrack::Change(const AacConfig& to, uint64_t offset) {
    if (m_writer.KeepsAdts()) {
        // Each ADTS header tells the decoder: the frames after the change are
        // timed at their own rate, from where the change falls.
        if (to.rate != 0) {
            m_segmentStart = m_pts;
            m_segmentSamples = 0;
            m_current = to;
        }
        return true;
    }
    // The profile is named only where it changes.
    const bool profiles = to.profile != m_current.profile;
    const auto text = [profiles](const AacConfig& c) {
        static const char* const kProfiles[] = {"Main ", "LC ", "SSR ", "LTP "};
        const std::string channels = c.channels == 1   ? "mono"
                                     : c.channels == 2 ? "stereo"
                                                       : std::to_string(c.channels) + " channels";
        return std::string(profiles ? kProfiles[c.profile & 3] : "") + std::to_string(c.rate) +
               " Hz " + channels;
    };
    std::fprintf(stderr,
                 "qzdump: remux: the AAC changes from %s to %s at offset %llu; %s keeps one "
                 "audio configuration, so the audio ends there (--remux-format mpegts keeps "
                 "it all)\n",
                 text(m_current).c_str(), text(to).c_str(), static_cast<unsigned long long>(offset),
                 m_writer.ContainerName());
    m_ended = true;
    m_cut = true;
    return false;
}

bool AudioTrack::Start(const QZR_Packet& p) {
    // Encoding codes as qzpack writes them (New writes AAC as its own code);
    // anything else is probed for an ADTS header.
    const uint32_t code = (p.fields & QZR_HAS_ENCODING) != 0 ? p.encoding : 0;
    AVCodecID codec = code == qzwire::kAudioCodeALaw    ? AV_CODEC_ID_PCM_ALAW
                      : code == qzwire::kAudioCodeMuLaw ? AV_CODEC_ID_PCM_MULAW
                      : code == qzwire::kAudioCodeAac || code == qzwire::kNewAudioCodeAac
                          ? AV_CODEC_ID_AAC
                          : AV_CODEC_ID_NONE;
    // An unknown or absent code is probed on this packet only; if no ADTS frame starts it, the
    // audio is refused for good.
    if (codec == AV_CODEC_ID_NONE && qzmedia::AdtsFrameSize(p.payload, p.payloadSize) != 0) {
        codec = AV_CODEC_ID_AAC;
    }
    if (codec == AV_CODEC_ID_NONE) {
        std::fprintf(stderr,
                     "qzdump: remux: audio encoding code %u is not A-law (%u), "
                     "mu-law (%u) or AAC (%u); the audio is left out\n",
                     code, qzwire::kAudioCodeALaw, qzwire::kAudioCodeMuLaw, qzwire::kAudioCodeAac);
        m_refused = true;
        return true;
    }
    m_params.codec = codec;
    if (codec == AV_CODEC_ID_AAC) {
        // Needed for packets whose code says AAC, which skipped the probe above. The configuration
        // below is read from this header.
        if (qzmedia::AdtsFrameSize(p.payload, p.payloadSize) == 0) {
            std::fprintf(stderr, "qzdump: remux: AAC audio without ADTS headers; left out\n");
            m_refused = true;
            return true;
        }
        m_current = AacConfigOf(p.payload);
        m_params.sampleRate = m_current.rate;
        m_params.channels = m_current.channels;
    } else {
        m_params.sampleRate =
            (p.fields & QZR_HAS_RATE_CODE) != 0 ? QZR_SampleRateHz(p.rateCode) : 0;
        if (m_params.sampleRate == 0) {
            m_params.sampleRate = 8000;
            std::fprintf(stderr,
                         "qzdump: remux: the audio carries no sample rate; 8000 Hz "
                         "assumed\n");
        }
        m_params.channels = 1;
    }
    if (m_params.sampleRate == 0 || m_params.channels <= 0) {
        m_refused = true;
        return true;
    }
    // Without the filter m_bsf stays null, and Frame then writes its data unchanged, ADTS header
    // included.
    if (codec == AV_CODEC_ID_AAC && !m_writer.KeepsAdts()) {
        const AVBitStreamFilter* filter = av_bsf_get_by_name("aac_adtstoasc");
        if (filter == nullptr || av_bsf_alloc(filter, &m_bsf) < 0) {
            return m_failure.Fail("no aac_adtstoasc filter");
        }
        m_bsf->par_in->codec_type = AVMEDIA_TYPE_AUDIO;
        m_bsf->par_in->codec_id = AV_CODEC_ID_AAC;
        // The same unit as the time stamps Frame sets: one sample at the first rate.
        m_bsf->time_base_in = AVRational{1, static_cast<int>(m_params.sampleRate)};
        if (av_bsf_init(m_bsf) < 0) {
            return m_failure.Fail("cannot start aac_adtstoasc");
        }
    }
    return true;
}

bool AudioTrack::Frame(const uint8_t* data, size_t size, uint64_t samples) {
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr || av_new_packet(pkt, static_cast<int>(size)) < 0) {
        av_packet_free(&pkt);
        return m_failure.Fail("out of memory");
    }
    std::memcpy(pkt->data, data, size);
    // Counted in samples at the first rate (the stream's time base): after
    // a change, from an exact count since it, so rounding never adds up.
    const auto at = [&](uint64_t n) {
        const int64_t rate = m_current.rate != 0 ? m_current.rate : m_params.sampleRate;
        return m_segmentStart + av_rescale(static_cast<int64_t>(n), m_params.sampleRate, rate);
    };
    m_segmentSamples += samples;
    const int64_t next = at(m_segmentSamples);
    pkt->pts = pkt->dts = m_pts;
    // The difference of two rounded times, so each packet ends exactly where the next one starts.
    pkt->duration = next - m_pts;
    pkt->flags = AV_PKT_FLAG_KEY;
    m_pts = next;
    if (m_bsf == nullptr) {
        // Set before the first Write, once the parameters are complete; without a filter there is
        // no configuration to wait for.
        m_params.known = true;
        m_writer.Write(pkt, false);
        return !m_failure.failed;
    }
    if (av_bsf_send_packet(m_bsf, pkt) < 0) {
        av_packet_free(&pkt);
        return m_failure.Fail("aac_adtstoasc refused a frame");
    }
    // The filter has taken over the contents, which leaves only the empty packet to free; when it
    // refuses a packet, the data is still in it and goes the same way.
    av_packet_free(&pkt);
    // One packet in may give none or several out, so the filter is drained until it asks for more
    // input (EAGAIN).
    for (;;) {
        AVPacket* out = av_packet_alloc();
        if (out == nullptr) {
            return m_failure.Fail("out of memory");
        }
        const int ret = av_bsf_receive_packet(m_bsf, out);
        if (ret < 0) {
            av_packet_free(&out);
            return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF
                       ? true
                       : m_failure.Fail("aac_adtstoasc failed");
        }
        // The filter attaches the AudioSpecificConfig as side data; the first one found is kept,
        // and it has to be copied before the side data is freed below.
        if (m_params.config.empty()) {
            size_t sideSize = 0;
            const uint8_t* side =
                av_packet_get_side_data(out, AV_PKT_DATA_NEW_EXTRADATA, &sideSize);
            if (side != nullptr && sideSize > 0) {
                m_params.config.assign(side, side + sideSize);
            }
        }
        // The configuration is in the stream's parameters already; a muxer
        // given it again on a packet would rewrite its header.
        av_packet_free_side_data(out);
        m_params.known = true;
        m_writer.Write(out, false);
        if (m_failure.failed) {
            return false;
        }
    }
}

}  // namespace qztools
