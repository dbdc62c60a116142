// Remuxing through libavformat. The video frames are the TOLV and New video
// payloads, or the Sh chunks joined into one byte stream and cut back into
// frames by libavcodec's parser; the parser also gives each frame's picture
// order count, from which a short reorder window works out the presentation
// order of B-frames. Audio is A-law, mu-law or AAC; ADTS AAC becomes the raw
// form with its AudioSpecificConfig (aac_adtstoasc) where the container wants
// that. Timestamps count frames at the stream's rate and audio samples, both
// from 0. The container's header waits until both streams are known (or a
// while has passed), so its codec parameters come from the first frames.
#include "dump/remux.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "common/file_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace qztools {
namespace {

// Frames of lookahead for working out the presentation order: more than any
// stream's reordering depth (at most 16 pictures wait in a decoder).
constexpr size_t kReorderWindow = 17;
// Packets held before the header when one of the streams has not shown up.
constexpr size_t kMaxHeld = 400;

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Annex B video: which codec the first NAL unit belongs to.
AVCodecID ProbeVideo(const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 4 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) {
            continue;
        }
        const uint8_t a = p[i + 3], b = p[i + 4];
        const unsigned h265 = (a >> 1) & 0x3F;
        if ((a & 0x81) == 0 && b == 0x01 && (h265 <= 21 || (h265 >= 32 && h265 <= 40))) {
            return AV_CODEC_ID_HEVC;
        }
        const unsigned h264 = a & 0x1F;
        if ((a & 0x80) == 0 && h264 >= 1 && h264 <= 12) {
            return AV_CODEC_ID_H264;
        }
        return AV_CODEC_ID_NONE;
    }
    return AV_CODEC_ID_NONE;
}

// The parameter sets of an Annex B frame, each behind a 4-byte start code:
// the container's codec configuration.
std::vector<uint8_t> ParameterSets(AVCodecID codec, const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    size_t i = 0;
    auto nextStart = [&](size_t from) {
        for (size_t j = from; j + 3 <= n; ++j) {
            if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) {
                return j;
            }
        }
        return n;
    };
    i = nextStart(0);
    while (i < n) {
        const size_t begin = i + 3;
        size_t end = nextStart(begin);
        const size_t next = end;
        while (end > begin && p[end - 1] == 0) {
            --end;  // the zero byte of a 4-byte start code, or trailing zeros
        }
        if (begin < n) {
            const unsigned type =
                codec == AV_CODEC_ID_HEVC ? (p[begin] >> 1) & 0x3F : p[begin] & 0x1F;
            const bool keep =
                codec == AV_CODEC_ID_HEVC ? type >= 32 && type <= 34 : type == 7 || type == 8;
            if (keep) {
                static const uint8_t kStart[4] = {0, 0, 0, 1};
                out.insert(out.end(), kStart, kStart + 4);
                out.insert(out.end(), p + begin, p + end);
            }
        }
        i = next;
    }
    return out;
}

// The size of the ADTS frame at p, or 0 when no ADTS header starts there.
size_t AdtsFrame(const uint8_t* p, size_t n) {
    if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) {
        return 0;
    }
    const size_t size = (size_t{p[3]} & 3) << 11 | size_t{p[4]} << 3 | p[5] >> 5;
    return size >= 7 && size <= n ? size : 0;
}

uint32_t AdtsRate(const uint8_t* p) {
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    const unsigned index = (p[2] >> 2) & 0x0F;
    return index < 13 ? kRates[index] : 0;
}

int AdtsChannels(const uint8_t* p) {
    return (p[2] & 1) << 2 | p[3] >> 6;
}

// Whether a container can carry a codec. Matroska carries G.711 in its
// Windows-compatible form; MPEG-TS has no stream type for it.
bool CanCarry(const AVOutputFormat* format, AVCodecID codec) {
    if (std::strcmp(format->name, "mpegts") == 0 &&
        (codec == AV_CODEC_ID_PCM_ALAW || codec == AV_CODEC_ID_PCM_MULAW)) {
        return false;
    }
    return avformat_query_codec(format, codec, FF_COMPLIANCE_UNOFFICIAL) != 0;
}

// One video frame waiting for its presentation time.
struct VideoFrame {
    AVPacket* packet;  // data, key flag
    int64_t decodeIndex;
    int64_t epoch;      // counts the picture order resets (IDR pictures)
    int64_t epochBase;  // presentation index of the epoch's first picture
    int poc;
};

class AvRemuxer : public Remuxer {
  public:
    explicit AvRemuxer(const RemuxOptions& o) : m_opt(o), m_out(o.output) {}

    ~AvRemuxer() override {
        for (VideoFrame& f : m_window) {
            av_packet_free(&f.packet);
        }
        for (Held& h : m_held) {
            av_packet_free(&h.packet);
        }
        av_parser_close(m_parser);
        avcodec_free_context(&m_parserContext);
        av_bsf_free(&m_bsf);
        if (m_oc != nullptr) {
            if (m_oc->pb != nullptr) {
                av_freep(&m_oc->pb->buffer);
                avio_context_free(&m_oc->pb);
            }
            avformat_free_context(m_oc);
        }
    }

    bool Open(std::string& error) {
        const AVOutputFormat* format = nullptr;
        if (!m_opt.containerName.empty()) {
            format = av_guess_format(m_opt.containerName.c_str(), nullptr, nullptr);
            if (format == nullptr) {
                error = "--remux-format: libavformat has no container " + m_opt.containerName;
                return false;
            }
        } else {
            format = av_guess_format(nullptr, m_opt.output.c_str(), nullptr);
            if (format == nullptr) {
                error = m_opt.output +
                        ": cannot tell the container from the name; end it in "
                        ".mkv, .mp4 or .ts, or give --remux-format";
                return false;
            }
        }
        if (avformat_alloc_output_context2(&m_oc, format, nullptr, nullptr) < 0) {
            error = "cannot create the container";
            return false;
        }
        if (!m_out.Open(error)) {
            return false;
        }
        const int size = 1 << 16;
        auto* buffer = static_cast<uint8_t*>(av_malloc(size));
        m_oc->pb = avio_alloc_context(buffer, size, 1, this, nullptr, &AvRemuxer::WriteCb,
                                      m_out.WritesThrough() ? nullptr : &AvRemuxer::SeekCb);
        if (m_oc->pb == nullptr) {
            av_free(buffer);
            error = "out of memory";
            return false;
        }
        m_oc->pb->seekable = m_out.WritesThrough() ? 0 : AVIO_SEEKABLE_NORMAL;
        m_oc->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_keepAdts = std::strcmp(m_oc->oformat->name, "mpegts") == 0 ||
                     std::strcmp(m_oc->oformat->name, "adts") == 0;
        return true;
    }

    void SetStreamFormat(int format) override { m_streamFormat = format; }

    bool Add(const QZR_Packet& p) override {
        if (m_failed) {
            return false;
        }
        if (!m_haveTime && (p.fields & QZR_HAS_TIME) != 0) {
            m_haveTime = true;
            m_firstTime = p.packedTime;
        }
        if (p.kind == QZR_KIND_AUDIO) {
            return AddAudio(p);
        }
        if ((p.fields & QZR_HAS_FRAME_RATE) != 0 && p.frameRate != 0 && m_rate == 0) {
            m_rate = p.frameRate;
        }
        if ((p.fields & QZR_HAS_SIZE) != 0 && m_width == 0) {
            m_width = p.width;
            m_height = p.height;
        }
        if (!m_videoVideoTime && (p.fields & QZR_HAS_TIME) != 0) {
            m_videoVideoTime = true;
            m_firstTime = p.packedTime;  // the first video frame's time wins
        }
        return AddVideo(p);
    }

    void Skipped(const QZR_Problem& problem) override {
        if (++m_skipped <= 5 && !m_opt.quiet) {
            std::fprintf(stderr, "qzdump: remux: skipping the damaged bytes at offset %llu\n",
                         static_cast<unsigned long long>(problem.offset));
        }
    }

    bool Finish() override {
        if (m_failed) {
            return false;
        }
        if (m_parser != nullptr) {
            if (m_chunked) {
                // The parser holds the last frame, which the format's whole
                // chunks have most likely cut short: it is left out.
                uint8_t* out = nullptr;
                int outSize = 0;
                av_parser_parse2(m_parser, m_parserContext, &out, &outSize, nullptr, 0,
                                 AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (outSize > 0) {
                    std::fprintf(stderr,
                                 "qzdump: remux: the last %d video bytes are left out: an "
                                 "unfinished frame (Sh carries video only in whole 1024-byte "
                                 "chunks)\n",
                                 outSize);
                }
            }
            while (!m_window.empty() && !m_failed) {
                EmitVideo();
            }
        }
        if (!m_failed && !m_headerWritten && !WriteHeader()) {
            return false;
        }
        if (!m_failed) {
            const int ret = av_write_trailer(m_oc);
            if (ret < 0) {
                return Fail("cannot finish the container: " + AvError(ret));
            }
            avio_flush(m_oc->pb);
        }
        if (m_failed) {
            return false;
        }
        if (m_skipped > 5 && !m_opt.quiet) {
            std::fprintf(stderr, "qzdump: remux: %llu damaged stretches skipped in all\n",
                         static_cast<unsigned long long>(m_skipped));
        }
        std::string error;
        if (!m_out.Commit(error)) {
            return Fail(error);
        }
        return true;
    }

    const std::string& Error() const override { return m_error; }

    std::string Progress() const override {
        return std::to_string(m_videoWritten) + " video frames, " + std::to_string(m_audioWritten) +
               " audio frames";
    }

  private:
    struct Held {
        AVPacket* packet;
        bool video;
    };

    static int WriteCb(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<AvRemuxer*>(opaque);
        std::string error;
        if (!self->m_out.Write(buf, static_cast<size_t>(size), error)) {
            self->m_ioError = error;
            return AVERROR(EIO);
        }
        return size;
    }

    static int64_t SeekCb(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<AvRemuxer*>(opaque);
        if ((whence & AVSEEK_SIZE) != 0) {
            return AVERROR(ENOSYS);
        }
        const int64_t at = self->m_out.Seek(offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(EIO) : at;
    }

    bool Fail(const std::string& message) {
        m_failed = true;
        m_error = "remux: " + message + (m_ioError.empty() ? "" : " (" + m_ioError + ")");
        return false;
    }

    uint32_t Rate() const {
        if (m_opt.fps) {
            return *m_opt.fps;
        }
        return m_rate != 0 ? m_rate : 25;
    }

    // ---- video ----

    bool StartVideo(const uint8_t* data, size_t size, uint32_t encoding, bool haveEncoding) {
        // TOLV's encoding byte says the codec (8: H.264, 2: H.265, as qzpack
        // writes them); everything else is probed.
        AVCodecID codec = AV_CODEC_ID_NONE;
        if (haveEncoding && m_streamFormat == QZR_FORMAT_TOLV) {
            codec = encoding == 8 ? AV_CODEC_ID_H264 : encoding == 2 ? AV_CODEC_ID_HEVC : codec;
        }
        if (codec == AV_CODEC_ID_NONE) {
            codec = ProbeVideo(data, size);
        }
        if (codec == AV_CODEC_ID_NONE) {
            std::fprintf(stderr,
                         "qzdump: remux: the video is neither H.264 nor H.265 Annex B; "
                         "it is left out\n");
            m_videoRefused = true;
            return true;
        }
        m_videoCodec = codec;
        m_parser = av_parser_init(codec);
        m_parserContext = avcodec_alloc_context3(nullptr);
        if (m_parser == nullptr || m_parserContext == nullptr) {
            return Fail("no parser for the video codec");
        }
        if (!m_chunked) {
            m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        }
        return true;
    }

    bool AddVideo(const QZR_Packet& p) {
        if (m_videoRefused) {
            return true;
        }
        m_chunked = p.kind == QZR_KIND_CHUNK;
        if (m_parser == nullptr &&
            !StartVideo(p.payload, p.payloadSize, p.encoding, (p.fields & QZR_HAS_ENCODING) != 0)) {
            return false;
        }
        if (m_videoRefused) {
            return true;
        }
        const bool key = p.kind == QZR_KIND_KEY || p.kind == QZR_KIND_PICTURE;
        const uint8_t* data = p.payload;
        int left = static_cast<int>(p.payloadSize);
        while (left > 0 || !m_chunked) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(m_parser, m_parserContext, &out, &outSize, data, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) {
                return Fail("the video parser failed");
            }
            data += used;
            left -= used;
            if (outSize > 0 && !Frame(out, static_cast<size_t>(outSize),
                                      m_chunked ? m_parser->key_frame == 1 : key)) {
                return false;
            }
            if (!m_chunked) {
                break;
            }
        }
        return true;
    }

    bool Frame(const uint8_t* data, size_t size, bool key) {
        if (m_decodeIndex == 0 && !key) {
            ++m_leadingDropped;  // nothing decodes before the first key frame
            if (m_leadingDropped == 1) {
                std::fprintf(stderr,
                             "qzdump: remux: video frames before the first key frame "
                             "are left out\n");
            }
            return true;
        }
        if (m_decodeIndex == 0) {
            m_extradata = ParameterSets(m_videoCodec, data, size);
            if (m_parser->width > 0) {
                m_width = static_cast<uint32_t>(m_parser->width);    // the true size, not the
                m_height = static_cast<uint32_t>(m_parser->height);  // packets' rounded one
            }
            m_videoKnown = true;
        }
        VideoFrame f;
        f.packet = av_packet_alloc();
        if (f.packet == nullptr || av_new_packet(f.packet, static_cast<int>(size)) < 0) {
            av_packet_free(&f.packet);
            return Fail("out of memory");
        }
        std::memcpy(f.packet->data, data, size);
        f.packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        f.poc = m_parser->output_picture_number;
        if (m_decodeIndex != 0 && key && f.poc == 0) {
            m_epochBase += m_epochFrames;  // an IDR picture restarts the order count
            m_epochFrames = 0;
            ++m_epoch;
        }
        f.epoch = m_epoch;
        f.epochBase = m_epochBase;
        f.decodeIndex = m_decodeIndex++;
        ++m_epochFrames;
        m_window.push_back(f);
        while (m_window.size() > kReorderWindow && !m_failed) {
            EmitVideo();
        }
        return !m_failed;
    }

    // Orders frames within an epoch: by picture order count, then decode order.
    static bool Before(int64_t aDecode, int aPoc, int64_t bDecode, int bPoc) {
        return aPoc < bPoc || (aPoc == bPoc && aDecode < bDecode);
    }

    void EmitVideo() {
        VideoFrame f = m_window.front();
        m_window.pop_front();
        // Frames of its epoch presented before it: the earlier ones (all but
        // those still among the recent ones that come after it) and the later
        // ones in the window that come before it.
        int64_t earlierAfter = 0;
        for (const auto& [epoch, decode, poc] : m_recent) {
            if (epoch == f.epoch && !Before(decode, poc, f.decodeIndex, f.poc)) {
                ++earlierAfter;
            }
        }
        int64_t laterBefore = 0;
        for (const VideoFrame& g : m_window) {
            if (g.epoch == f.epoch && Before(g.decodeIndex, g.poc, f.decodeIndex, f.poc)) {
                ++laterBefore;
            }
        }
        if (f.epoch != m_emittedEpoch) {
            m_emittedEpoch = f.epoch;
            m_emittedInEpoch = 0;
        }
        const int64_t presentation = f.epochBase + (m_emittedInEpoch - earlierAfter) + laterBefore;
        ++m_emittedInEpoch;
        m_recent.push_back({f.epoch, f.decodeIndex, f.poc});
        if (m_recent.size() > kReorderWindow) {
            m_recent.pop_front();
        }
        if (!m_delayKnown) {
            // The decode delay the stream needs (how far a frame's decoding
            // runs ahead of its presentation), from the first window.
            m_delay = 0;
            std::vector<const VideoFrame*> first = {&f};
            for (const VideoFrame& g : m_window) {
                first.push_back(&g);
            }
            for (const VideoFrame* g : first) {
                int64_t before = 0;
                for (const VideoFrame* h : first) {
                    before += h->epoch == g->epoch &&
                              Before(h->decodeIndex, h->poc, g->decodeIndex, g->poc);
                }
                const int64_t ahead = g->decodeIndex - (g->epochBase + before);
                m_delay = ahead > m_delay ? ahead : m_delay;
            }
            m_delayKnown = true;
        }
        int64_t dts = f.decodeIndex - m_delay;
        int64_t pts = presentation;
        if (dts > pts) {
            dts = pts;
        }
        if (m_haveLastDts && dts <= m_lastDts) {
            dts = m_lastDts + 1;
        }
        pts = pts < dts ? dts : pts;
        m_lastDts = dts;
        m_haveLastDts = true;
        f.packet->pts = pts;
        f.packet->dts = dts;
        f.packet->duration = 1;
        Write(f.packet, true);
    }

    // ---- audio ----

    bool AddAudio(const QZR_Packet& p) {
        if (m_audioRefused || p.payloadSize == 0) {
            return true;
        }
        if (m_audioCodec == AV_CODEC_ID_NONE && !StartAudio(p)) {
            return false;
        }
        if (m_audioRefused) {
            return true;
        }
        if (m_audioCodec != AV_CODEC_ID_AAC) {
            return AudioPacket(p.payload, p.payloadSize, p.payloadSize);
        }
        // One or more ADTS frames of 1024 samples each.
        size_t at = 0;
        while (at < p.payloadSize) {
            const size_t n = AdtsFrame(p.payload + at, p.payloadSize - at);
            if (n == 0) {
                std::fprintf(stderr, "qzdump: remux: audio at offset %llu is not ADTS; skipped\n",
                             static_cast<unsigned long long>(p.offset));
                return true;
            }
            if (!AudioPacket(p.payload + at, n, 1024)) {
                return false;
            }
            at += n;
        }
        return true;
    }

    bool StartAudio(const QZR_Packet& p) {
        // Encoding codes as qzpack writes them: 14 A-law, 13 mu-law, 26 (New:
        // 23) AAC; anything else is probed for an ADTS header.
        const uint32_t code = (p.fields & QZR_HAS_ENCODING) != 0 ? p.encoding : 0;
        AVCodecID codec = code == 14                 ? AV_CODEC_ID_PCM_ALAW
                          : code == 13               ? AV_CODEC_ID_PCM_MULAW
                          : code == 26 || code == 23 ? AV_CODEC_ID_AAC
                                                     : AV_CODEC_ID_NONE;
        if (codec == AV_CODEC_ID_NONE && AdtsFrame(p.payload, p.payloadSize) != 0) {
            codec = AV_CODEC_ID_AAC;
        }
        if (codec == AV_CODEC_ID_NONE) {
            std::fprintf(stderr,
                         "qzdump: remux: audio encoding code %u is not A-law (14), "
                         "mu-law (13) or AAC (26); the audio is left out\n",
                         code);
            m_audioRefused = true;
            return true;
        }
        m_audioCodec = codec;
        if (codec == AV_CODEC_ID_AAC) {
            if (AdtsFrame(p.payload, p.payloadSize) == 0) {
                std::fprintf(stderr, "qzdump: remux: AAC audio without ADTS headers; left out\n");
                m_audioRefused = true;
                return true;
            }
            m_sampleRate = AdtsRate(p.payload);
            m_channels = AdtsChannels(p.payload);
        } else {
            m_sampleRate = (p.fields & QZR_HAS_RATE_CODE) != 0 ? QZR_SampleRateHz(p.rateCode) : 0;
            if (m_sampleRate == 0) {
                m_sampleRate = 8000;
                std::fprintf(stderr,
                             "qzdump: remux: the audio carries no sample rate; 8000 Hz "
                             "assumed\n");
            }
            m_channels = 1;
        }
        if (m_sampleRate == 0 || m_channels <= 0) {
            m_audioRefused = true;
            return true;
        }
        if (codec == AV_CODEC_ID_AAC && !m_keepAdts) {
            const AVBitStreamFilter* filter = av_bsf_get_by_name("aac_adtstoasc");
            if (filter == nullptr || av_bsf_alloc(filter, &m_bsf) < 0) {
                return Fail("no aac_adtstoasc filter");
            }
            m_bsf->par_in->codec_type = AVMEDIA_TYPE_AUDIO;
            m_bsf->par_in->codec_id = AV_CODEC_ID_AAC;
            m_bsf->time_base_in = AVRational{1, static_cast<int>(m_sampleRate)};
            if (av_bsf_init(m_bsf) < 0) {
                return Fail("cannot start aac_adtstoasc");
            }
        }
        return true;
    }

    bool AudioPacket(const uint8_t* data, size_t size, uint64_t samples) {
        AVPacket* pkt = av_packet_alloc();
        if (pkt == nullptr || av_new_packet(pkt, static_cast<int>(size)) < 0) {
            av_packet_free(&pkt);
            return Fail("out of memory");
        }
        std::memcpy(pkt->data, data, size);
        pkt->pts = pkt->dts = static_cast<int64_t>(m_samples);
        pkt->duration = static_cast<int64_t>(samples);
        pkt->flags = AV_PKT_FLAG_KEY;
        m_samples += samples;
        if (m_bsf == nullptr) {
            m_audioKnown = true;
            Write(pkt, false);
            return !m_failed;
        }
        if (av_bsf_send_packet(m_bsf, pkt) < 0) {
            av_packet_free(&pkt);
            return Fail("aac_adtstoasc refused a frame");
        }
        av_packet_free(&pkt);
        for (;;) {
            AVPacket* out = av_packet_alloc();
            if (out == nullptr) {
                return Fail("out of memory");
            }
            const int ret = av_bsf_receive_packet(m_bsf, out);
            if (ret < 0) {
                av_packet_free(&out);
                return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? true
                                                                    : Fail("aac_adtstoasc failed");
            }
            if (m_audioConfig.empty()) {
                size_t sideSize = 0;
                const uint8_t* side =
                    av_packet_get_side_data(out, AV_PKT_DATA_NEW_EXTRADATA, &sideSize);
                if (side != nullptr && sideSize > 0) {
                    m_audioConfig.assign(side, side + sideSize);
                }
            }
            // The configuration is in the stream's parameters already; a muxer
            // given it again on a packet would rewrite its header.
            av_packet_free_side_data(out);
            m_audioKnown = true;
            Write(out, false);
            if (m_failed) {
                return false;
            }
        }
    }

    // ---- the container ----

    bool SetExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
        if (bytes.empty()) {
            return true;
        }
        par->extradata =
            static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata == nullptr) {
            return Fail("out of memory");
        }
        std::memcpy(par->extradata, bytes.data(), bytes.size());
        par->extradata_size = static_cast<int>(bytes.size());
        return true;
    }

    bool WriteHeader() {
        m_headerWritten = true;
        if (m_audioKnown && std::strcmp(m_oc->oformat->name, "mp4") == 0 &&
            !CanCarry(m_oc->oformat, m_audioCodec)) {
            // MP4 has no G.711 sample entry; its QuickTime form has, and players
            // open it under the same name.
            AVFormatContext* mov = nullptr;
            if (avformat_alloc_output_context2(&mov, nullptr, "mov", nullptr) >= 0) {
                std::fprintf(stderr,
                             "qzdump: remux: %s audio goes into the QuickTime form of "
                             "the file (mov), which MP4 players open\n",
                             avcodec_get_name(m_audioCodec));
                mov->pb = m_oc->pb;
                mov->flags |= AVFMT_FLAG_CUSTOM_IO;
                m_oc->pb = nullptr;
                avformat_free_context(m_oc);
                m_oc = mov;
            }
        }
        if (m_videoKnown) {
            AVStream* st = avformat_new_stream(m_oc, nullptr);
            if (st == nullptr) {
                return Fail("out of memory");
            }
            m_videoStream = st->index;
            st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            st->codecpar->codec_id = m_videoCodec;
            st->codecpar->width = static_cast<int>(m_width);
            st->codecpar->height = static_cast<int>(m_height);
            st->time_base = AVRational{1, static_cast<int>(Rate())};
            st->avg_frame_rate = st->r_frame_rate = AVRational{static_cast<int>(Rate()), 1};
            if (!SetExtradata(st->codecpar, m_extradata)) {
                return false;
            }
        }
        if (m_audioKnown && !CanCarry(m_oc->oformat, m_audioCodec)) {
            std::fprintf(stderr,
                         "qzdump: remux: %s cannot carry %s audio; it is left out (.mkv "
                         "can)\n",
                         m_oc->oformat->long_name, avcodec_get_name(m_audioCodec));
            m_audioKnown = false;
            m_lateWarned = true;  // no second message for its packets
        }
        if (m_audioKnown) {
            AVStream* st = avformat_new_stream(m_oc, nullptr);
            if (st == nullptr) {
                return Fail("out of memory");
            }
            m_audioStream = st->index;
            st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
            st->codecpar->codec_id = m_audioCodec;
            st->codecpar->sample_rate = static_cast<int>(m_sampleRate);
            av_channel_layout_default(&st->codecpar->ch_layout, m_channels);
            if (m_audioCodec != AV_CODEC_ID_AAC) {
                st->codecpar->bits_per_coded_sample = 8;
                st->codecpar->block_align = m_channels;
            } else {
                st->codecpar->frame_size = 1024;
            }
            st->time_base = AVRational{1, static_cast<int>(m_sampleRate)};
            if (!SetExtradata(st->codecpar, m_audioConfig)) {
                return false;
            }
        }
        if (m_videoStream < 0 && m_audioStream < 0) {
            return Fail("no video or audio to put into the container");
        }
        if (m_haveTime) {
            const QZR_Time t = QZR_UnpackTime(m_firstTime);
            char text[64];
            std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.000000Z", t.year,
                          t.month, t.day, t.hour, t.minute, t.second);
            av_dict_set(&m_oc->metadata, "creation_time", text, 0);
        }
        AVDictionary* options = nullptr;
        if (m_out.WritesThrough() && std::strcmp(m_oc->oformat->name, "mp4") == 0) {
            // MP4 into a pipe: fragments, since the index cannot be written last.
            av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        }
        const int ret = avformat_write_header(m_oc, &options);
        av_dict_free(&options);
        if (ret < 0) {
            return Fail("cannot write the container's header: " + AvError(ret));
        }
        std::deque<Held> held;
        held.swap(m_held);
        for (Held& h : held) {
            if (!m_failed) {
                Mux(h.packet, h.video);
            }
            av_packet_free(&h.packet);
        }
        return !m_failed;
    }

    // Takes ownership of the packet.
    void Write(AVPacket* pkt, bool video) {
        if (!m_headerWritten) {
            m_held.push_back({pkt, video});
            const bool bothKnown = m_videoKnown && m_audioKnown;
            if (bothKnown || m_held.size() > kMaxHeld) {
                WriteHeader();
            }
            return;
        }
        Mux(pkt, video);
        av_packet_free(&pkt);
    }

    void Mux(AVPacket* pkt, bool video) {
        const int index = video ? m_videoStream : m_audioStream;
        if (index < 0) {
            if (!m_lateWarned) {
                m_lateWarned = true;
                std::fprintf(stderr,
                             "qzdump: remux: %s starts too late into the stream to be "
                             "carried; it is left out\n",
                             video ? "video" : "audio");
            }
            return;
        }
        const AVRational from = video ? AVRational{1, static_cast<int>(Rate())}
                                      : AVRational{1, static_cast<int>(m_sampleRate)};
        pkt->stream_index = index;
        av_packet_rescale_ts(pkt, from, m_oc->streams[index]->time_base);
        const int ret = av_interleaved_write_frame(m_oc, pkt);
        if (ret < 0) {
            Fail("writing a packet failed: " + AvError(ret));
            return;
        }
        ++(video ? m_videoWritten : m_audioWritten);
    }

    RemuxOptions m_opt;
    int m_streamFormat = QZR_FORMAT_AUTO;
    OutputFile m_out;
    AVFormatContext* m_oc = nullptr;
    bool m_failed = false;
    std::string m_error, m_ioError;
    bool m_headerWritten = false;
    std::deque<Held> m_held;
    bool m_lateWarned = false;
    bool m_haveTime = false, m_videoVideoTime = false;
    uint32_t m_firstTime = 0;
    uint64_t m_skipped = 0;

    // video
    bool m_videoRefused = false, m_videoKnown = false, m_chunked = false;
    AVCodecID m_videoCodec = AV_CODEC_ID_NONE;
    AVCodecParserContext* m_parser = nullptr;
    AVCodecContext* m_parserContext = nullptr;
    uint32_t m_rate = 0, m_width = 0, m_height = 0;
    std::vector<uint8_t> m_extradata;
    int m_videoStream = -1;
    int64_t m_decodeIndex = 0, m_leadingDropped = 0;
    int64_t m_epoch = 0, m_epochBase = 0, m_epochFrames = 0;
    std::deque<VideoFrame> m_window;
    struct Recent {
        int64_t epoch, decode;
        int poc;
    };
    std::deque<Recent> m_recent;
    int64_t m_emittedEpoch = -1, m_emittedInEpoch = 0;
    bool m_delayKnown = false, m_haveLastDts = false;
    int64_t m_delay = 0, m_lastDts = 0;
    uint64_t m_videoWritten = 0;

    // audio
    bool m_audioRefused = false, m_audioKnown = false, m_keepAdts = false;
    AVCodecID m_audioCodec = AV_CODEC_ID_NONE;
    uint32_t m_sampleRate = 0;
    int m_channels = 0;
    AVBSFContext* m_bsf = nullptr;
    std::vector<uint8_t> m_audioConfig;
    int m_audioStream = -1;
    uint64_t m_samples = 0, m_audioWritten = 0;
};

}  // namespace

std::unique_ptr<Remuxer> OpenRemuxer(const RemuxOptions& options, std::string& error) {
    av_log_set_level(AV_LOG_ERROR);
    auto remuxer = std::make_unique<AvRemuxer>(options);
    if (!remuxer->Open(error)) {
        return nullptr;
    }
    return remuxer;
}

}  // namespace qztools
