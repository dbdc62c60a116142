// Frame conversion and time stamping (frame_conversion.h).
#include "pack/frame_conversion.h"

#include <algorithm>

#include "av/av_util.h"
#include "cli/cli.h"
#include "pack/frame_time.h"
#include "pack/stream_changes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace qztools {
namespace {

constexpr AVRational kMicroseconds = {1, 1000000};

int AppendBytes(void* opaque, AvioWriteData data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(opaque);
    out->insert(out->end(), data, data + size);
    return size;
}

}  // namespace

void PacketFree::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}

FrameConverter::FrameConverter(const std::string& name, AVStream* st, bool video,
                               qzmedia::AudioCodec audioCodec, uint32_t channels,
                               std::optional<int64_t>& originUs)
    : m_name(name), m_st(st), m_video(video), m_audioCodec(audioCodec), m_originUs(originUs) {
    if (!video) {
        const AVCodecParameters* par = st->codecpar;
        const int64_t rate = par->sample_rate > 0 ? par->sample_rate : 8000;
        m_g711BytesPerSecond = rate * static_cast<int64_t>(channels);
        // AAC frames without time stamps are 1024 samples apart.
        m_frameUsNum = int64_t{1024} * 1000000;
        m_frameUsDen = rate;
    }
}

FrameConverter::~FrameConverter() {
    av_bsf_free(&m_annexB);
    FreeCustomIoContext(m_adts);
}

bool FrameConverter::Init(InputError& error) {
    const AVCodecParameters* par = m_st->codecpar;
    // Length-prefixed NAL units with a configuration record (MP4, MKV, FLV)
    // become Annex B; Annex B stays as it is, byte for byte.
    if (!m_video || par->extradata_size <= 0 || par->extradata[0] != 1) {
        return true;
    }
    const AVBitStreamFilter* filter = av_bsf_get_by_name(
        par->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb");
    if (filter == nullptr || av_bsf_alloc(filter, &m_annexB) < 0 ||
        avcodec_parameters_copy(m_annexB->par_in, par) < 0 ||
        (m_annexB->time_base_in = m_st->time_base, av_bsf_init(m_annexB) < 0)) {
        error = {kExitFailure, m_name + ": cannot set up the Annex B filter"};
        return false;
    }
    return true;
}

// A rate of 30000/1001 gives 1001000000/30000, about 33367 microseconds a frame. A rate with a
// zero or negative part is ignored, and the duration set before stays, at first 40000 microseconds
// or 25 fps.
void FrameConverter::SetVideoRate(int num, int den) {
    if (m_video && num > 0 && den > 0) {
        m_frameUsNum = int64_t{1000000} * den;
        m_frameUsDen = num;
    }
}

void FrameConverter::SetG711FrameBytes(size_t bytes) {
    m_g711FrameBytes = bytes;
}

// Frames left out count in the number too: after 10 made and 2 skipped, the next is 12. Moving the
// frame keeps data valid where it points into bytes, since a moved vector keeps its buffer; a copy
// would not.
void FrameConverter::Enqueue(MediaFrame&& frame) {
    queuedBytes += frame.size;
    frame.number = m_count + m_skipped;
    frame.primingSamples = m_count == 0 ? m_priming : 0;
    if (frame.corrupt) {
        frame.damage =
            FrameName(frame.number, frame.timeUs) + " is damaged (libavformat marks it corrupt)";
    }
    ++m_count;
    queue.push_back(std::move(frame));
}

std::string FrameConverter::FrameName(uint64_t number, int64_t timeUs) const {
    return m_name + ": " + (m_video ? "video" : "audio") + " (stream #" +
           std::to_string(m_st->index) + ") frame " + std::to_string(number) + " (at " +
           ClockText(timeUs) + ")";
}

void FrameConverter::Skip(AVPacket* packet, const std::string& why) {
    MediaFrame at;
    // Timed before av_packet_unref, which wipes the time stamps. The name below is made before
    // m_skipped grows, so the frame left out gets the number it would have had.
    Stamp(packet, m_count, m_frameUsNum, m_frameUsDen, at);
    av_packet_unref(packet);
    damage.push_back({true, FrameName(m_count + m_skipped, at.timeUs) + " is skipped: " + why});
    ++m_skipped;
}

void FrameConverter::Stamp(const AVPacket* p, uint64_t count, int64_t durNum, int64_t durDen,
                           MediaFrame& f) {
    const int64_t pts = p->pts, dts = p->dts;
    if (pts == AV_NOPTS_VALUE && dts == AV_NOPTS_VALUE) {
        // Counted in one step from the last frame with a stamp, so rounding does not pile up: with
        // a base of 2000000 at frame 50 and 40000 microseconds a frame, frame 53 lands at 2120000.
        const int64_t t =
            m_baseUs + av_rescale(static_cast<int64_t>(count - m_baseCount), durNum, durDen);
        f.orderUs = f.timeUs = t;
        return;
    }
    const int64_t presentation =
        av_rescale_q(pts != AV_NOPTS_VALUE ? pts : dts, m_st->time_base, kMicroseconds);
    const int64_t decode =
        av_rescale_q(dts != AV_NOPTS_VALUE ? dts : pts, m_st->time_base, kMicroseconds);
    // The first stamp met becomes zero for the streams that share the origin. The smaller of the
    // two keeps both of this frame's times from being negative.
    if (!m_originUs) {
        m_originUs = std::min(presentation, decode);
    }
    f.timeUs = presentation - *m_originUs;
    f.orderUs = decode - *m_originUs;
    // The decode time is the base, because packets are counted in decode order.
    m_baseUs = f.orderUs;
    m_baseCount = count;
}

MediaFrame FrameConverter::Wrap(AVPacket* p) {
    MediaFrame f;
    f.video = m_video;
    f.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    f.corrupt = (p->flags & AV_PKT_FLAG_CORRUPT) != 0;
    // Must come before the move, which leaves p blank for reuse. The frame then owns the buffer,
    // and data points into it without a copy.
    Stamp(p, m_count, m_frameUsNum, m_frameUsDen, f);
    f.packet.reset(av_packet_alloc());
    av_packet_move_ref(f.packet.get(), p);
    f.data = f.packet->data;
    f.size = static_cast<size_t>(f.packet->size);
    return f;
}

bool FrameConverter::Take(AVPacket* packet, InputError& error) {
    if (av_packet_get_side_data(packet, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr) {
        error = {kExitUsage, m_name + ": the " + (m_video ? "video" : "audio") +
                                 " is encrypted; qzpack needs the decrypted stream"};
        return false;
    }
    if (m_video) {
        if (m_annexB == nullptr) {
            Enqueue(Wrap(packet));
            return true;
        }
        // The filter takes the packet, and on failure hands back none:
        // the frame's times are kept for its skip message.
        const int64_t pts = packet->pts, dts = packet->dts;
        int ret = av_bsf_send_packet(m_annexB, packet);
        while (ret >= 0) {
            ret = av_bsf_receive_packet(m_annexB, packet);
            if (ret >= 0) {
                Enqueue(Wrap(packet));
            }
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            packet->pts = pts;
            packet->dts = dts;
            Skip(packet, "it cannot be turned into Annex B: " + AvError(ret));
        }
        return true;
    }
    if (m_audioCodec == qzmedia::AudioCodec::Aac) {
        return TakeAac(packet, error);
    }
    TakeG711(packet);
    return true;
}

bool FrameConverter::StartAdtsMuxer(InputError& error) {
    const AVCodecParameters* par = m_st->codecpar;
    if (par->extradata_size < 2) {
        error = {kExitUsage, m_name +
                                 ": the AAC audio has neither ADTS headers nor a "
                                 "decoder configuration to make them from"};
        return false;
    }
    int ret = avformat_alloc_output_context2(&m_adts, nullptr, "adts", nullptr);
    AVStream* out = ret >= 0 ? avformat_new_stream(m_adts, nullptr) : nullptr;
    if (out == nullptr || avcodec_parameters_copy(out->codecpar, par) < 0) {
        error = {kExitFailure, m_name + ": cannot set up the ADTS muxer"};
        return false;
    }
    out->codecpar->codec_tag = 0;
    out->time_base = m_st->time_base;
    constexpr int kBufferSize = 16384;
    m_adts->pb = NewWriteIo(kBufferSize, &m_adtsBytes, AppendBytes, nullptr);
    ret = m_adts->pb != nullptr ? avformat_write_header(m_adts, nullptr) : -1;
    if (ret < 0) {
        error = {kExitFailure,
                 m_name + ": the ADTS muxer refused the AAC configuration: " + AvError(ret)};
        return false;
    }
    m_adtsBytes.clear();
    return true;
}

bool FrameConverter::TakeAac(AVPacket* packet, InputError& error) {
    if (m_count + m_skipped == 0) {
        m_priming = PrimingSamples(packet, m_st->codecpar);
    }
    const size_t size = static_cast<size_t>(packet->size);
    const size_t first = qzmedia::AdtsFrameSize(packet->data, size);
    if (first == size && size != 0) {
        Enqueue(Wrap(packet));
        return true;
    }
    if (first != 0) {
        return TakeAdtsFrames(packet);
    }
    if (m_adts == nullptr && m_st->codecpar->extradata_size < 2) {
        const bool cut = size >= 2 && packet->data[0] == 0xFF && (packet->data[1] & 0xF6) == 0xF0;
        Skip(packet, cut ? "its ADTS frame is cut short"
                         : "the AAC frame has no ADTS header and the stream no decoder "
                           "configuration to write one from");
        return true;
    }
    if (m_adts == nullptr && !StartAdtsMuxer(error)) {
        return false;
    }
    MediaFrame f;
    f.video = false;
    f.corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    Stamp(packet, m_count, m_frameUsNum, m_frameUsDen, f);
    // The muxer needs no time stamps (ADTS carries none).
    packet->pts = packet->dts = AV_NOPTS_VALUE;
    packet->stream_index = 0;
    const int ret = av_write_frame(m_adts, packet);
    avio_flush(m_adts->pb);
    if (ret < 0) {
        m_adtsBytes.clear();
        Skip(packet, "it cannot be written as ADTS: " + AvError(ret));
        return true;
    }
    av_packet_unref(packet);
    f.bytes.swap(m_adtsBytes);
    m_adtsBytes.clear();
    f.data = f.bytes.data();
    f.size = f.bytes.size();
    Enqueue(std::move(f));
    return true;
}

// A packet that begins with ADTS frames but is not exactly one (damage in
// MPEG-TS, or a cut file): its whole frames are packed one by one, 1024
// samples apart, and what follows the last whole one is left out.
bool FrameConverter::TakeAdtsFrames(AVPacket* packet) {
    MediaFrame first;
    Stamp(packet, m_count, m_frameUsNum, m_frameUsDen, first);
    const uint8_t* data = packet->data;
    const size_t size = static_cast<size_t>(packet->size);
    size_t at = 0, n = 0;
    for (uint64_t i = 0; (n = qzmedia::AdtsFrameSize(data + at, size - at)) != 0; ++i) {
        MediaFrame f;
        f.corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        f.timeUs = first.timeUs + av_rescale(static_cast<int64_t>(i), m_frameUsNum, m_frameUsDen);
        f.orderUs = first.orderUs + (f.timeUs - first.timeUs);
        f.bytes.assign(data + at, data + at + n);
        f.data = f.bytes.data();
        f.size = n;
        Enqueue(std::move(f));
        at += n;
    }
    if (at < size) {
        Skip(packet, std::to_string(size - at) + " bytes after its last whole ADTS frame");
    } else {
        av_packet_unref(packet);
    }
    return true;
}

// A G.711 frame's time: its first byte's, counted from the stream's first
// packet at the byte rate.
MediaFrame FrameConverter::G711Frame() const {
    MediaFrame f;
    // Reckoned from the total handed out, so no rounding error builds up: 320 bytes at 8000 a
    // second are 40000 microseconds. Callers must ask before they raise m_g711Taken.
    f.timeUs = f.orderUs = m_g711StartUs.value_or(0) +
                           static_cast<int64_t>(m_g711Taken) * 1000000 / m_g711BytesPerSecond;
    return f;
}

void FrameConverter::TakeG711(AVPacket* packet) {
    // One byte a sample per channel, cut into frames of a fixed size.
    if (!m_g711StartUs) {
        MediaFrame probe;
        // Only the first packet's stamp is used, and without one the start is 0. Gaps in later
        // stamps do not move the frames.
        Stamp(packet, 0, 1, 1, probe);
        m_g711StartUs = probe.timeUs;
    }
    m_g711.insert(m_g711.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet);
    size_t at = 0;
    // Bytes short of a frame wait for the next packet: with 160-byte frames, 400 bytes give two
    // frames and leave 80, and 400 more then make three. The used part is erased once, after the
    // loop.
    while (m_g711.size() - at >= m_g711FrameBytes) {
        MediaFrame f = G711Frame();
        f.bytes.assign(m_g711.begin() + static_cast<std::ptrdiff_t>(at),
                       m_g711.begin() + static_cast<std::ptrdiff_t>(at + m_g711FrameBytes));
        f.data = f.bytes.data();
        f.size = f.bytes.size();
        at += m_g711FrameBytes;
        m_g711Taken += m_g711FrameBytes;
        Enqueue(std::move(f));
    }
    m_g711.erase(m_g711.begin(), m_g711.begin() + static_cast<std::ptrdiff_t>(at));
}

bool FrameConverter::Finish(AVPacket* scratch, InputError& error) {
    if (m_annexB != nullptr) {
        // A null packet tells the filter that the input has ended; it then gives up what it holds
        // and answers AVERROR_EOF.
        int ret = av_bsf_send_packet(m_annexB, nullptr);
        while (ret >= 0) {
            ret = av_bsf_receive_packet(m_annexB, scratch);
            if (ret >= 0) {
                Enqueue(Wrap(scratch));
            }
        }
        if (ret != AVERROR_EOF && ret != AVERROR(EAGAIN)) {
            error = {kExitFailure,
                     m_name + ": the Annex B filter failed at the end: " + AvError(ret)};
            return false;
        }
    }
    if (!m_g711.empty()) {
        // The last G.711 frame may be shorter.
        MediaFrame f = G711Frame();
        // The swap empties m_g711, so a second call would not hand out the same bytes again.
        f.bytes.swap(m_g711);
        f.data = f.bytes.data();
        f.size = f.bytes.size();
        m_g711Taken += f.size;
        Enqueue(std::move(f));
    }
    return true;
}

}  // namespace qztools
