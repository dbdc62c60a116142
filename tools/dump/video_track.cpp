// The remux's video (video_track.h).
#include "dump/video_track.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "dump/decoder_check.h"
#include "media/config_record.h"
#include "media/length_prefixed.h"
#include "media/parameter_sets.h"
#include "media/sh_stream_end.h"
#include "media/start_code.h"
#include "media/stream_format.h"
#include "wire_codes.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qztools {
namespace {

// A TOLV frame number further on than this is damage, not a gap.
constexpr uint32_t kMaxNumberGap = 1u << 16;
// Sh chunk times kept for the frames being cut out: 4 MiB of video.
constexpr size_t kChunkTimes = 4096;
// What libavcodec's parsers read of a frame's first slice, and more: its
// header, not its data.
constexpr size_t kSliceHeadBytes = 4096;

}  // namespace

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
        const std::optional<qzmedia::VideoCodec> probed = qzmedia::ProbeVideo(data, size);
        codec = !probed                                ? AV_CODEC_ID_NONE
                : *probed == qzmedia::VideoCodec::H265 ? AV_CODEC_ID_HEVC
                                                       : AV_CODEC_ID_H264;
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
    m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;  // it is given whole frames' heads
    m_splitter.SetCodec(codec == AV_CODEC_ID_HEVC ? qzmedia::Codec::H265 : qzmedia::Codec::H264);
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
    const bool timed = (p.fields & QZR_HAS_TIME) != 0;
    const int64_t seconds = timed ? Seconds(p) : -1;
    VideoClock::Bounds bounds;
    if (m_chunked) {
        m_chunkSeconds.emplace_back(m_fed / qzmedia::kShChunkSize, seconds);
        if (m_chunkSeconds.size() > kChunkTimes) {
            m_chunkSeconds.pop_front();
        }
    } else if (timed) {
        bounds = {true, true, seconds, seconds + 1};
    }
    if (streamFormat == QZR_FORMAT_TOLV && (p.fields & QZR_HAS_NUMBER) != 0) {
        // Frames the writer skipped leave their numbers out.
        const uint32_t step = p.number - m_lastNumber;  // wraps with the numbers
        if (m_haveNumber && step > 1 && step < kMaxNumberGap) {
            m_gap += step - 1;
        }
        m_haveNumber = true;
        m_lastNumber = p.number;
    }
    if (m_chunked) {
        // The chunks' bytes are copied once, into the splitter's buffer. A
        // frame that is all the buffer holds of frames goes out in that
        // buffer; one of several cut out of a chunk is copied into its
        // packet.
        m_splitter.Push(p.payload, p.payloadSize, {});
        for (;;) {
            if (m_splitter.NextTakesBuffer()) {
                m_splitter.Next(m_unit);
                if (!Cut(m_unit.bytes.data(), m_unit.bytes.size(), m_unit.at, &m_unit.bytes)) {
                    return false;
                }
                continue;
            }
            qzmedia::AccessUnitSplitter::View unit;
            if (!m_splitter.Next(unit)) {
                break;
            }
            if (!Cut(unit.data, unit.size, unit.at, nullptr)) {
                return false;
            }
        }
        m_fed += p.payloadSize;
        return true;
    }
    // A TOLV or New payload is one whole frame, and goes out from the
    // payload itself.
    int parsed = 0;
    if (!ParseHead(p.payload, p.payloadSize, parsed)) {
        return false;
    }
    return parsed <= 0 || Frame(p.payload, p.payloadSize, key, bounds, nullptr);
}

bool VideoTrack::Cut(const uint8_t* data, size_t size, uint64_t at, std::vector<uint8_t>* buffer) {
    if (m_window.Pushed() == 0 && m_leadingDropped == 0 && m_splitter.DroppedData() != 0) {
        // The stream began inside a frame: what came before the first
        // access unit's start is such a frame, left out. (Filler data
        // there, as a clip begins, is no frame.)
        NoteLeadingDropped();
    }
    int parsed = 0;
    if (!ParseHead(data, size, parsed)) {
        return false;
    }
    return parsed <= 0 ||
           Frame(data, size, m_parser->key_frame == 1, ChunkBounds(at, at + size), buffer);
}

// The parser is given a frame's start, to its first slice's header (which
// gives the picture order count, the key frame flag and the picture size);
// it never sees the slices' data.
bool VideoTrack::ParseHead(const uint8_t* data, size_t size, int& parsedSize) {
    const size_t slice = qzmedia::FirstSlice(m_params.codec == AV_CODEC_ID_HEVC, data, size);
    const size_t parsed = size - slice > kSliceHeadBytes ? slice + kSliceHeadBytes : size;
    const size_t padded = parsed + AV_INPUT_BUFFER_PADDING_SIZE;
    if (m_padded.size() < padded) {
        m_padded.resize(padded);  // grows to the largest head, then stays
    }
    if (parsed != 0) {
        std::memcpy(m_padded.data(), data, parsed);
    }
    std::memset(m_padded.data() + parsed, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    uint8_t* out = nullptr;
    parsedSize = 0;
    const int used = av_parser_parse2(m_parser, m_parserContext, &out, &parsedSize, m_padded.data(),
                                      static_cast<int>(parsed), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) {
        return m_failure.Fail("the video parser failed");
    }
    return true;
}

void VideoTrack::NoteLeadingDropped() {
    ++m_leadingDropped;  // nothing decodes before the first key frame
    if (m_leadingDropped == 1) {
        std::fprintf(stderr,
                     "qzdump: remux: video frames before the first key frame "
                     "are left out\n");
    }
}

int64_t VideoTrack::Seconds(const QZR_Packet& p) {
    // Sh chunks come some hundred a second: most have the last one's time.
    if (!m_haveLastPacked || p.packedTime != m_lastPacked) {
        m_haveLastPacked = true;
        m_lastPacked = p.packedTime;
        m_lastPackedSeconds = PackedSeconds(p.packedTime);
    }
    const int64_t s = m_lastPackedSeconds;
    if (!m_haveFirstSeconds) {
        m_haveFirstSeconds = true;
        m_firstSeconds = s;
    }
    return s - m_firstSeconds;
}

// A chunk's time is that of the frame whose call completed it, the frame
// holding its last byte: it bounds that frame from both sides, as a TOLV
// frame's own time does. The chunks around a frame were completed by frames
// decoded before and after it, whose presentation times may lie on either
// side of its own (B-frames, the leading pictures of an open GOP): they say
// nothing of it. The parser and the packer may put a start code's leading
// zero byte on either side of a frame's edge; a chunk ending that close to
// one is not taken.
VideoClock::Bounds VideoTrack::ChunkBounds(uint64_t begin, uint64_t end) const {
    constexpr uint64_t kEdge = 4;
    VideoClock::Bounds b;
    if (end < begin + 2 * kEdge) {
        return b;
    }
    const uint64_t chunkEnd =
        (end - kEdge) / qzmedia::kShChunkSize * qzmedia::kShChunkSize;  // the latest one
    if (chunkEnd == 0 || chunkEnd < begin + kEdge) {
        return b;
    }
    if (const int64_t seconds = ChunkSeconds(chunkEnd / qzmedia::kShChunkSize - 1); seconds >= 0) {
        b = {true, true, seconds, seconds + 1};
    }
    return b;
}

// Looked up in the recent chunks, which are in stream order: a walk through
// all of them for every frame took most of the remux of a stream of tiny
// pictures, some hundred of them cut out of each chunk.
int64_t VideoTrack::ChunkSeconds(uint64_t chunk) const {
    const auto after = std::upper_bound(
        m_chunkSeconds.begin(), m_chunkSeconds.end(), chunk,
        [](uint64_t c, const std::pair<uint64_t, int64_t>& told) { return c < told.first; });
    if (after == m_chunkSeconds.begin() || std::prev(after)->first != chunk) {
        return -1;
    }
    return std::prev(after)->second;  // the last told of it
}

void VideoTrack::WriteOldest() {
    AVPacket* packet = m_window.Pop();
    Timing timing = m_timing.front();
    m_timing.pop_front();
    // A raw stream's packets carry decode times, a container's presentation
    // times: a frame presented later than it is decoded is bounded only from
    // below, one presented earlier only from above, which holds for both.
    const int64_t decodeIndex = m_popped++;
    if (packet->pts < decodeIndex) {
        timing.bounds.hasLow = false;
    } else if (packet->pts > decodeIndex) {
        timing.bounds.hasHigh = false;
    }
    m_clock.Time(packet->pts + timing.gap, packet->dts + timing.gap, timing.bounds, packet->pts,
                 packet->dts);
    packet->duration = av_rescale(VideoClock::kTicks, m_params.rate.den, m_params.rate.num);
    m_writer.Write(packet, true);
}

bool VideoTrack::Frame(const uint8_t* data, size_t size, bool key, const VideoClock::Bounds& bounds,
                       std::vector<uint8_t>* buffer) {
    if (m_window.Pushed() == 0 && !key) {
        NoteLeadingDropped();
        return true;
    }
    if (m_window.Pushed() == 0) {
        // Damaged parameter sets would reach the muxer, which may choke on
        // them: a key frame whose sets do not parse is no start.
        m_params.extradata = qzmedia::ParameterSets(MediaCodec(), data, size);
        if (!ParameterSetsParse(MediaCodec(), m_params.extradata)) {
            // Bytes after a set's end (which decoders pass over) are left
            // out, and what the sets hold is tried again.
            std::vector<uint8_t> rewritten =
                RewrittenParameterSets(MediaCodec(), m_params.extradata);
            if (!rewritten.empty() && ParameterSetsParse(MediaCodec(), rewritten)) {
                m_params.extradata = std::move(rewritten);
            }
        }
        if (!ParameterSetsParse(MediaCodec(), m_params.extradata)) {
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
        // The frames keep any later parameter sets in-band, as the muxer's
        // own conversion keeps them; without a record they stay Annex B.
        if (m_writer.TakesLengthPrefixed()) {
            std::vector<uint8_t> record = qzmedia::ConfigRecord(
                MediaCodec(), m_params.extradata.data(), m_params.extradata.size());
            m_lengthPrefixed = !record.empty();
            if (m_lengthPrefixed) {
                m_params.extradata = std::move(record);
            }
        }
        m_params.known = true;
        m_clock.SetRate(m_params.rate.num, m_params.rate.den);
    }
    AVPacket* packet = buffer != nullptr ? PacketInBuffer(*buffer) : nullptr;
    if (packet == nullptr && !m_failure.failed) {
        packet = CopiedPacket(data, size);
    }
    if (packet == nullptr) {
        return false;
    }
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    m_window.Push(packet, key, m_parser->output_picture_number);
    m_timing.push_back({bounds, m_gap});
    while (m_window.Full() && !m_failure.failed) {
        WriteOldest();
    }
    return !m_failure.failed;
}

AVPacket* VideoTrack::PacketInBuffer(std::vector<uint8_t>& bytes) {
    // The packet's data is followed by the padding libavformat expects; a
    // buffer without the room for it (rarely: it grew to fit the frame) is
    // not reallocated but copied from, once, as any other frame.
    if (bytes.capacity() < bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE || bytes.size() > INT_MAX) {
        return nullptr;
    }
    size_t size = bytes.size();
    if (m_lengthPrefixed && !qzmedia::ToLengthPrefixedInPlace(bytes.data(), size, &size)) {
        return nullptr;  // its units would move: converted while copied
    }
    auto* owned = new (std::nothrow) std::vector<uint8_t>();
    AVPacket* packet = owned != nullptr ? av_packet_alloc() : nullptr;
    if (packet == nullptr) {
        delete owned;
        m_failure.Fail("out of memory");
        return nullptr;
    }
    owned->swap(bytes);
    owned->resize(size + AV_INPUT_BUFFER_PADDING_SIZE);  // within its capacity
    packet->buf = av_buffer_create(
        owned->data(), owned->size(),
        [](void* opaque, uint8_t*) { delete static_cast<std::vector<uint8_t>*>(opaque); }, owned,
        0);
    if (packet->buf == nullptr) {
        delete owned;
        av_packet_free(&packet);
        m_failure.Fail("out of memory");
        return nullptr;
    }
    packet->data = packet->buf->data;
    packet->size = static_cast<int>(size);
    return packet;
}

AVPacket* VideoTrack::CopiedPacket(const uint8_t* data, size_t size) {
    const size_t room = m_lengthPrefixed ? qzmedia::LengthPrefixedBound(size) : size;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr || room > INT_MAX || av_new_packet(packet, static_cast<int>(room)) < 0) {
        av_packet_free(&packet);
        m_failure.Fail("out of memory");
        return nullptr;
    }
    if (m_lengthPrefixed) {
        // A frame without a NAL unit goes out empty, as the muxers' own
        // conversion made it (MP4 then leaves it out).
        av_shrink_packet(packet,
                         static_cast<int>(qzmedia::ToLengthPrefixed(data, size, packet->data)));
    } else {
        std::memcpy(packet->data, data, size);
    }
    return packet;
}

void VideoTrack::Finish() {
    if (m_parser == nullptr) {
        return;
    }
    if (m_chunked) {
        // The splitter holds the last frame. A stream that ends in the unit a
        // writer completes its last chunk with is whole; any other, the
        // format's whole chunks have most likely cut short: it is left out.
        qzmedia::AccessUnitSplitter::View rest;
        m_splitter.Finish(rest);
        if (rest.size > 0 && qzmedia::EndsWithShStreamEnd(MediaCodec(), rest.data, rest.size)) {
            int parsed = 0;
            if (qzmedia::HoldsSlice(MediaCodec(), rest.data, rest.size) &&
                ParseHead(rest.data, rest.size, parsed) && parsed > 0) {
                // It ends where the stream does; a failure ends the loop below.
                Frame(rest.data, rest.size, m_parser->key_frame == 1,
                      ChunkBounds(rest.at, rest.at + rest.size), nullptr);
            }
        } else if (rest.size > 0) {
            std::fprintf(stderr,
                         "qzdump: remux: the last %zu video bytes are left out: an "
                         "unfinished frame (Sh carries video only in whole 1024-byte "
                         "chunks)\n",
                         rest.size);
        }
    }
    while (!m_window.Empty() && !m_failure.failed) {
        WriteOldest();
    }
}

}  // namespace qztools
