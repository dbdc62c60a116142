// qzdemux's video: the codec of a stream, each frame's time and key flag,
// and the Sh video stream joined from its chunks and cut back into access
// units (so the pads carry alignment=au in every format). A number gap drops
// the access unit being gathered and waits for the next one to begin.
//
// The formats carry frames in decode order with no separate display time.
// Until a B slice is seen a video frame's PTS is its DTS; from then on video
// carries DTS only and the decoder puts the pictures in display order (a
// frame waits for the next one so that the frame before the first B slice is
// told too).
#include <algorithm>

#include "demux_state.h"
#include "wire_codes.h"

#define GST_CAT_DEFAULT qzdemux_debug

namespace qzgst {

namespace {

constexpr size_t kMaxUnsniffed = 64 * 1024;  // Sh video bytes waiting for a codec

}  // namespace

void DemuxState::UpdateVideoFields(const QZR_Packet& pk) {
    if ((pk.fields & QZR_HAS_FRAME_RATE) != 0 && pk.frameRate != 0) {
        m_fps = pk.frameRate;
    }
    if ((pk.fields & QZR_HAS_SIZE) != 0) {
        m_width = pk.width;
        m_height = pk.height;
    }
}

// Where the pictures shown have got to, by the video's clock.
GstClockTime DemuxState::ShownVideo() const {
    return m_video.last > m_reorderDelay ? m_video.last - m_reorderDelay : 0;
}

void DemuxState::RefuseVideo(const char* why) {
    if (!m_videoRefused) {
        m_videoRefused = true;
        GST_ELEMENT_WARNING(m_self, STREAM, CODEC_NOT_FOUND,
                            ("the video is neither H.264 nor H.265: it is left out"), ("%s", why));
    }
}

// A frame's codec: TOLV's encoding code where it carries one, else its
// first NAL unit's.
qzmedia::Codec DemuxState::CodecOfFrame(const QZR_Packet& pk) const {
    if (ReaderFormat() == QZR_FORMAT_TOLV && (pk.fields & QZR_HAS_ENCODING) != 0 &&
        (pk.encoding == qzwire::kTolvEncodingH264 || pk.encoding == qzwire::kVideoCodeH265)) {
        return pk.encoding == qzwire::kVideoCodeH265 ? qzmedia::Codec::H265 : qzmedia::Codec::H264;
    }
    return qzmedia::SniffCodec(pk.payload, pk.payloadSize);
}

// After a jump to an offset (push mode) the frame time rule holds from the
// first frame of a second on: the frames before it in their second went by
// unseen, so their times are not known.
bool DemuxState::AwaitingRun(bool timed, uint32_t packedTime) {
    if (m_awaitRun && timed) {
        if (!m_haveJumpSecond) {
            m_haveJumpSecond = true;
            m_jumpSecond = packedTime;
        } else if (packedTime != m_jumpSecond) {
            m_awaitRun = false;
        }
    }
    return m_awaitRun;
}

// A TOLV or New video packet: one frame.
void DemuxState::OnFrame(const QZR_Packet& pk, GstBuffer* piece, size_t at) {
    // Every frame counts in the time rule, whatever becomes of it.
    const int64_t time =
        QZR_FrameTime(&m_frameClock, pk.fields, pk.packedTime, pk.clock, pk.frameRate);
    if (AwaitingRun((pk.fields & QZR_HAS_TIME) != 0, pk.packedTime)) {
        return;
    }
    if (m_codec == qzmedia::Codec::Unknown) {
        m_codec = CodecOfFrame(pk);
        if (m_codec == qzmedia::Codec::Unknown) {
            RefuseVideo("its first frame starts with no H.264 or H.265 NAL unit");
            return;
        }
    } else if (pk.kind != QZR_KIND_PREDICTED) {
        // Recordings joined (H.264 then H.265): a key frame of the other
        // codec starts new streams, as a demuxer of a program that changed.
        const qzmedia::Codec codec = CodecOfFrame(pk);
        if (codec != qzmedia::Codec::Unknown && codec != m_codec && m_video.pad != nullptr) {
            GST_INFO_OBJECT(m_self, "the video changes codec at byte %" G_GUINT64_FORMAT,
                            pk.offset);
            m_codec = codec;
            m_sets = qzmedia::SliceHeaderSets{};
            NewStreams();
        }
    }
    UpdateVideoFields(pk);
    GstBuffer* b = piece != nullptr
                       ? gst_buffer_copy_region(piece, GST_BUFFER_COPY_MEMORY, at, pk.payloadSize)
                       : gst_buffer_new_memdup(pk.payload, pk.payloadSize);
    EmitVideo(b, pk.payload, pk.payloadSize, pk.kind != QZR_KIND_PREDICTED, time);
}

// Whether a Sh chunk begins a stream of the other codec: a start code at
// its first byte, then a parameter set or delimiter that only that codec has.
bool DemuxState::OtherCodecStartsAt(const QZR_Packet& pk) const {
    const uint8_t* p = pk.payload;
    const size_t n = pk.payloadSize;
    const size_t at = n >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 ? 4
                      : n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1            ? 3
                                                                                 : 0;
    if (at == 0 || at + 2 > n || qzmedia::SniffCodec(p, n) == m_codec) {
        return false;
    }
    const unsigned h265 = (p[at] >> 1) & 0x3Fu, h264 = p[at] & 0x1Fu;
    return m_codec == qzmedia::Codec::H264 ? h265 >= 32 && h265 <= 35
                                           : (p[at] & 0x80) == 0 && (h264 == 7 || h264 == 9);
}

// A Sh video packet: 1024 bytes of the video stream.
void DemuxState::OnChunk(const QZR_Packet& pk) {
    const bool jumped = m_numberJump;
    m_numberJump = false;
    if (jumped && m_codec != qzmedia::Codec::Unknown && OtherCodecStartsAt(pk)) {
        // A recording of the other codec joined on (its numbers begin
        // again, its stream at this chunk): new streams from here.
        GST_INFO_OBJECT(m_self, "the Sh video changes codec at byte %" G_GUINT64_FORMAT, pk.offset);
        m_codec = m_codec == qzmedia::Codec::H264 ? qzmedia::Codec::H265 : qzmedia::Codec::H264;
        m_splitter.Reset();
        m_splitter.SetCodec(m_codec);
        m_sets = qzmedia::SliceHeaderSets{};
        NewStreams();
    }
    UpdateVideoFields(pk);
    const qzmedia::AccessUnitSplitter::Mark mark{pk.packedTime, pk.frameRate};
    if (m_codec == qzmedia::Codec::Unknown) {
        if (m_videoRefused) {
            return;
        }
        m_unsniffed.insert(m_unsniffed.end(), pk.payload, pk.payload + pk.payloadSize);
        m_codec = qzmedia::SniffCodec(m_unsniffed.data(), m_unsniffed.size());
        if (m_codec == qzmedia::Codec::Unknown) {
            if (m_unsniffed.size() > kMaxUnsniffed) {
                m_unsniffed.clear();
                RefuseVideo("no H.264 or H.265 NAL unit in its first 64 KiB");
            }
            return;
        }
        m_splitter.SetCodec(m_codec);
        m_splitter.Push(m_unsniffed.data(), m_unsniffed.size(), mark);
        m_unsniffed.clear();
    } else {
        // After a seek the first packet holds the end of the frame before
        // the key frame.
        const uint32_t skip = std::min(m_shSkip, pk.payloadSize);
        m_shSkip = 0;
        m_splitter.Push(pk.payload + skip, pk.payloadSize - skip, mark);
    }
    qzmedia::AccessUnitSplitter::Unit unit;
    while (m_splitter.Next(unit)) {
        EmitUnit(unit);
    }
    if (m_splitter.TakeEnded(unit)) {
        // A live sender that stopped: its last frame need not wait for EOS.
        EmitEndedUnit(unit);
        PushHeld();
    }
}

// A Sh access unit: its bytes go out in the buffer they were gathered in.
void DemuxState::EmitUnit(qzmedia::AccessUnitSplitter::Unit& unit) {
    // Sh video packets carry a time and a frame rate each: a later frame's
    // for a unit that ends inside its packet.
    const uint32_t fields = QZR_HAS_TIME | QZR_HAS_FRAME_RATE | (unit.inside ? QZR_LATER_TIME : 0u);
    const int64_t time =
        QZR_FrameTime(&m_frameClock, fields, unit.mark.packedTime, 0, unit.mark.frameRate);
    if (AwaitingRun(true, unit.mark.packedTime)) {
        return;
    }
    auto* bytes = new std::vector<uint8_t>(std::move(unit.bytes));
    GstBuffer* b = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->capacity(), 0, bytes->size(), bytes,
        [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); });
    EmitVideo(b, bytes->data(), bytes->size(), std::nullopt, time);
}

// The ending qzmux and the tools write after the last frame goes; the
// frame before it is whole.
void DemuxState::EmitEndedUnit(qzmedia::AccessUnitSplitter::Unit& unit) {
    size_t at = 0;
    if (qzmedia::FindShStreamEnd(m_codec, unit.bytes.data(), unit.bytes.size(), &at)) {
        unit.bytes.resize(at);
    }
    EmitUnit(unit);
}

void DemuxState::FinishShVideo() {
    if (ReaderFormat() != QZR_FORMAT_SH || m_codec == qzmedia::Codec::Unknown) {
        return;
    }
    const size_t before = m_splitter.Dropped();
    qzmedia::AccessUnitSplitter::Unit unit;
    const bool have = m_splitter.Finish(unit);
    size_t at = 0;
    if (have && qzmedia::FindShStreamEnd(m_codec, unit.bytes.data(), unit.bytes.size(), &at)) {
        EmitEndedUnit(unit);
        return;
    }
    const size_t cut = have ? unit.bytes.size() : m_splitter.Dropped() - before;
    if (cut > 0) {
        GST_ELEMENT_WARNING(
            m_self, STREAM, DEMUX,
            ("the last %u bytes of Sh video end inside a frame: it is left out",
             static_cast<unsigned>(cut)),
            ("Sh carries video in whole 1024-byte chunks, and the stream does not end in "
             "the end-of-stream unit that completes the last one"));
    }
}

void DemuxState::EmitVideo(GstBuffer* b, const uint8_t* data, size_t size,
                           std::optional<bool> packetKey, int64_t time) {
    if (size == 0) {
        gst_buffer_unref(b);
        return;
    }
    const qzmedia::AccessUnitInfo info = qzmedia::AnalyseAccessUnit(m_codec, data, size, m_sets);
    const bool key = packetKey ? *packetKey : info.key;
    if (m_awaitKey && !key) {
        gst_buffer_unref(b);  // after a jump: nothing to decode it from
        return;
    }
    if (m_awaitKey) {
        const std::optional<GstClockTime> t = StreamTime(time);
        if (t && LandedLate(*t)) {
            gst_buffer_unref(b);
            return;
        }
        m_seekTries = 0;
    }
    m_awaitKey = false;
    if (!EnsureVideoPad()) {
        gst_buffer_unref(b);
        return;
    }
    const GstClockTime duration = FrameDuration();
    // Video follows the frame times only; a stream that starts with none
    // starts where the audio is.
    const GstClockTime start = m_audio.started ? m_audio.last + m_reorderDelay : 0;
    const GstClockTime dts = m_video.Place(StreamTime(time), start, duration, kBehindVideo, true);
    if (!Pulling() && m_reader != nullptr) {
        // Where this frame's time is in the source, for a seek in push mode.
        m_knownOffset = m_readerAt + QZR_BytesRead(m_reader);
        m_knownTime = dts;
    }
    GST_BUFFER_DTS(b) = dts;
    GST_BUFFER_DURATION(b) = duration;
    if (!key) {
        GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
    }
    if (m_video.discont) {
        GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
        m_video.discont = false;
    }
    const uint64_t index = m_videoFrames++;
    if (key) {
        m_lastKey = index;
    }
    if (info.bSlice && !m_reorder) {
        // Decoders show the first pictures this many frames after their
        // decode times: untimed audio lines up with what is shown.
        m_reorderDelay = std::min<uint64_t>(index - m_lastKey, 4) * duration;
    }
    m_reorder = m_reorder || info.bSlice;
    PushHeld();
    if (m_reorder) {
        GST_BUFFER_PTS(b) = GST_CLOCK_TIME_NONE;
        Push(m_video, b);
    } else {
        m_held = b;
    }
    SettlePads(m_video);
}

void DemuxState::PushHeld() {
    if (m_held != nullptr) {
        GstBuffer* b = m_held;
        m_held = nullptr;
        GST_BUFFER_PTS(b) = m_reorder ? GST_CLOCK_TIME_NONE : GST_BUFFER_DTS(b);
        Push(m_video, b);
    }
}

}  // namespace qzgst
