// The remux's video (video_track.h).
#include "dump/video_track.h"

#include <cstdio>
#include <cstring>

#include "dump/parameter_sets.h"
#include "wire_codes.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qztools {

VideoTrack::~VideoTrack() {
    av_parser_close(m_parser);
    avcodec_free_context(&m_parserContext);
}

bool VideoTrack::Start(const uint8_t* data, size_t size, uint32_t encoding, bool haveEncoding,
                       int streamFormat) {
    // TOLV's encoding byte says the codec (H.264 and H.265 as qzpack writes
    // them); everything else is probed.
    AVCodecID codec = AV_CODEC_ID_NONE;
    if (haveEncoding && streamFormat == QZR_FORMAT_TOLV) {
        codec = encoding == qzwire::kTolvEncodingH264 ? AV_CODEC_ID_H264
                : encoding == qzwire::kVideoCodeH265  ? AV_CODEC_ID_HEVC
                                                      : codec;
    }
    if (codec == AV_CODEC_ID_NONE) {
        codec = ProbeVideo(data, size);
    }
    if (codec == AV_CODEC_ID_NONE) {
        std::fprintf(stderr,
                     "qzdump: remux: the video is neither H.264 nor H.265 Annex B; "
                     "it is left out\n");
        m_refused = true;
        return true;
    }
    m_params.codec = codec;
    m_parser = av_parser_init(codec);
    m_parserContext = avcodec_alloc_context3(nullptr);
    if (m_parser == nullptr || m_parserContext == nullptr) {
        return m_failure.Fail("no parser for the video codec");
    }
    if (!m_chunked) {
        m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    return true;
}

bool VideoTrack::Add(const QZR_Packet& p, int streamFormat) {
    if (m_refused) {
        return true;
    }
    m_chunked = p.kind == QZR_KIND_CHUNK;
    if (m_parser == nullptr && !Start(p.payload, p.payloadSize, p.encoding,
                                      (p.fields & QZR_HAS_ENCODING) != 0, streamFormat)) {
        return false;
    }
    if (m_refused) {
        return true;
    }
    const bool key = p.kind == QZR_KIND_KEY || p.kind == QZR_KIND_PICTURE;
    const size_t padded = p.payloadSize + AV_INPUT_BUFFER_PADDING_SIZE;
    if (m_padded.size() < padded) {
        m_padded.resize(padded);  // grows to the largest payload, then stays
    }
    if (p.payloadSize != 0) {
        std::memcpy(m_padded.data(), p.payload, p.payloadSize);
    }
    std::memset(m_padded.data() + p.payloadSize, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    const uint8_t* data = m_padded.data();
    int left = static_cast<int>(p.payloadSize);
    while (left > 0 || !m_chunked) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(m_parser, m_parserContext, &out, &outSize, data, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            return m_failure.Fail("the video parser failed");
        }
        data += used;
        left -= used;
        if (outSize > 0 &&
            !Frame(out, static_cast<size_t>(outSize), m_chunked ? m_parser->key_frame == 1 : key)) {
            return false;
        }
        if (!m_chunked) {
            break;
        }
    }
    return true;
}

bool VideoTrack::Frame(const uint8_t* data, size_t size, bool key) {
    if (m_window.Pushed() == 0 && !key) {
        ++m_leadingDropped;  // nothing decodes before the first key frame
        if (m_leadingDropped == 1) {
            std::fprintf(stderr,
                         "qzdump: remux: video frames before the first key frame "
                         "are left out\n");
        }
        return true;
    }
    if (m_window.Pushed() == 0) {
        // Damaged parameter sets would reach the muxer, which may choke on
        // them: a key frame whose sets do not parse is no start.
        m_params.extradata = ParameterSets(m_params.codec, data, size);
        if (!ParameterSetsParse(m_params.codec, m_params.extradata)) {
            if (++m_badParameterSets <= 5) {
                std::fprintf(stderr,
                             "qzdump: remux: a key frame's parameter sets do not parse; the "
                             "frame is skipped\n");
            }
            m_params.extradata.clear();
            return true;
        }
        if (m_parser->width > 0) {
            m_params.width = static_cast<uint32_t>(m_parser->width);    // the true size, not
            m_params.height = static_cast<uint32_t>(m_parser->height);  // the packets' rounded one
        }
        m_params.known = true;
    }
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr || av_new_packet(packet, static_cast<int>(size)) < 0) {
        av_packet_free(&packet);
        return m_failure.Fail("out of memory");
    }
    std::memcpy(packet->data, data, size);
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    m_window.Push(packet, key, m_parser->output_picture_number);
    while (m_window.Full() && !m_failure.failed) {
        m_writer.Write(m_window.Pop(), true);
    }
    return !m_failure.failed;
}

void VideoTrack::Finish() {
    if (m_parser == nullptr) {
        return;
    }
    if (m_chunked) {
        // The parser holds the last frame, which the format's whole chunks
        // have most likely cut short: it is left out.
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(m_parser, m_parserContext, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        if (outSize > 0) {
            std::fprintf(stderr,
                         "qzdump: remux: the last %d video bytes are left out: an "
                         "unfinished frame (Sh carries video only in whole 1024-byte "
                         "chunks)\n",
                         outSize);
        }
    }
    while (!m_window.Empty() && !m_failure.failed) {
        m_writer.Write(m_window.Pop(), true);
    }
}

}  // namespace qztools
