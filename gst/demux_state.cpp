// qzdemux reading its input: every buffer that arrives is lent to a qzread
// reader, and each packet it reports is taken once it is known to be whole
// (New and Sh packets wait for the next one, see Drain); the damage it
// reports is counted and told. Resetting and ending the stream are here too.
#include "demux_state.h"

#include <optional>

#include "media/stream_format.h"

#define GST_CAT_DEFAULT qzdemux_debug

namespace qzgst {

DemuxState::DemuxState(GstElement* element, GstPadQueryFunction srcQuery,
                       GstPadEventFunction srcEvent)
    : m_self(element), m_srcQuery(srcQuery), m_srcEvent(srcEvent), m_flow(gst_flow_combiner_new()) {
    GstPad* input = gst_element_get_static_pad(element, "sink");
    m_input = input;
    gst_object_unref(input);  // the element keeps it
    gst_segment_init(&m_inSegment, GST_FORMAT_TIME);
    gst_segment_init(&m_outSegment, GST_FORMAT_TIME);
    gst_segment_init(&m_seekSegment, GST_FORMAT_TIME);
}

DemuxState::~DemuxState() {
    Reset();
    for (Output* o : {&m_video, &m_audio}) {
        if (o->caps != nullptr) {
            gst_caps_unref(o->caps);
        }
    }
    gst_flow_combiner_free(m_flow);
}

void DemuxState::SetCapsFormat(const GstCaps* caps) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const char* name = gst_structure_get_string(s, "format");
    const std::optional<qzmedia::Format> f =
        name != nullptr ? qzmedia::ParseFormatName(name) : std::nullopt;
    m_capsFormat = f ? qzmedia::StreamTypeOf(*f) : QZR_FORMAT_AUTO;
}

// Everything of the stream read so far goes: after a flush, or when the
// element stops. The pads stay.
void DemuxState::Reset() {
    ResetReading();
    m_haveBase = false;
    m_haveT0 = false;
    m_spanTried = m_haveSpan = false;
    m_duration = -1;
    m_seekUpstream = m_seekAgain = false;
    m_seekTries = 0;
    m_offset = m_readerAt = 0;
    m_knownOffset = m_knownTime = 0;
    m_position = 0;
    gst_segment_init(&m_outSegment, GST_FORMAT_TIME);
    m_segmentSeqnum = GST_SEQNUM_INVALID;
}

void DemuxState::Flushed() {
    if (!m_seekUpstream) {
        Reset();
        return;
    }
    // The seek sent upstream: the stream goes on from another offset, on
    // the same time line, at the first key frame found there.
    m_seekUpstream = false;
    KeepFormat();
    ResetReading();
    m_landing = true;
    m_awaitKey = m_awaitRun = true;
    m_audioWaits = m_video.pad != nullptr;
    BeginSegment(m_seekSegment, m_seekSeqnum);
}

// A reader that starts elsewhere than at the stream's start cannot always
// tell the format: the next one is told what this one found.
void DemuxState::KeepFormat() {
    if (m_capsFormat == QZR_FORMAT_AUTO && m_reader != nullptr) {
        m_capsFormat = QZR_GetFormat(m_reader);
    }
}

// What the reading of the stream holds from one offset on; the time
// line (its origin and the pads' segment) stays.
void DemuxState::ResetReading() {
    QZR_Destroy(m_reader);
    m_reader = nullptr;
    m_notAStream = false;
    m_splitter.Reset();
    m_frameClock = QZR_FrameClock{};
    m_awaitKey = m_awaitRun = m_haveJumpSecond = m_audioWaits = false;
    m_haveAudioSecond = false;
    m_shSkip = 0;
    m_landing = false;
    m_unsniffed.clear();
    m_sets = qzmedia::SliceHeaderSets{};
    m_reorder = false;
    m_reorderDelay = 0;
    m_videoFrames = m_lastKey = 0;
    m_gapPending = false;
    ReleaseWaiting();
    m_fed = m_pieceStart = m_pieceEnd = 0;
    g_clear_pointer(&m_held, gst_buffer_unref);
    m_video.ResetClock();
    m_audio.ResetClock();
    gst_flow_combiner_reset(m_flow);
}

// Removes the pads: the element went back to READY.
void DemuxState::RemovePads() {
    for (Output* o : {&m_video, &m_audio}) {
        if (o->pad != nullptr) {
            gst_flow_combiner_remove_pad(m_flow, o->pad);
            gst_element_remove_pad(m_self, o->pad);
            o->pad = nullptr;
        }
        g_clear_pointer(&o->caps, gst_caps_unref);
    }
    m_codec = qzmedia::Codec::Unknown;
    m_videoRefused = false;
    m_audioCoding = AudioCoding::Unknown;
    m_noMorePads = false;
}

GstFlowReturn DemuxState::Chain(GstBuffer* buffer) {
    if (m_reader == nullptr) {
        m_reader = QZR_Create(m_capsFormat);
        if (m_reader == nullptr) {
            gst_buffer_unref(buffer);
            GST_ELEMENT_ERROR(m_self, RESOURCE, NO_SPACE_LEFT, ("cannot create a reader"),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
    }
    if (!m_haveBase) {
        // Live input (time stamps in a time segment): the streams' running
        // time starts at the arrival of the first buffer.
        m_haveBase = true;
        m_base = 0;
        const GstClockTime t = GST_BUFFER_DTS_OR_PTS(buffer);
        if (m_inSegment.format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(t)) {
            const GstClockTime rt = gst_segment_to_running_time(&m_inSegment, GST_FORMAT_TIME, t);
            m_base = GST_CLOCK_TIME_IS_VALID(rt) ? rt : 0;
        }
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(m_self, RESOURCE, READ, ("cannot read an input buffer"), (nullptr));
        return GST_FLOW_ERROR;
    }
    m_flowResult = GST_FLOW_OK;
    m_pieceStart = m_fed;
    m_fed += map.size;
    m_pieceEnd = m_fed;
    m_piece = buffer;
    m_pieceData = map.data;
    QZR_Feed(m_reader, map.data, map.size);
    Drain();
    KeepWaiting();
    m_piece = nullptr;
    m_pieceData = nullptr;
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    if (m_seekAgain) {
        SeekAgain();  // its flush comes back through this thread, before it returns
        return GST_FLOW_OK;
    }
    if (m_notAStream) {
        return GST_FLOW_ERROR;
    }
    return m_flowResult;
}

// The input ended: what the reader still holds, the last access unit of
// Sh video and the frame that waits go out, then EOS. False when the
// stream held no packet at all (an error is posted).
bool DemuxState::End() {
    if (m_reader != nullptr) {
        QZR_End(m_reader);
        Drain();
    }
    FinishShVideo();
    PushHeld();
    if (m_video.pad == nullptr && m_audio.pad == nullptr) {
        if (!m_notAStream) {
            GST_ELEMENT_ERROR(m_self, STREAM, WRONG_TYPE,
                              ("the stream holds no TOLV, New or Sh video or audio packet"),
                              ("%" G_GUINT64_FORMAT " bytes read",
                               m_reader != nullptr ? QZR_BytesRead(m_reader) : 0));
        }
        return false;
    }
    NoMorePads();
    return true;
}

void DemuxState::PushEvent(GstEvent* event) {
    for (Output* o : {&m_video, &m_audio}) {
        if (o->pad != nullptr) {
            gst_pad_push_event(o->pad, gst_event_ref(event));
        }
    }
    gst_event_unref(event);
}

// New and Sh packets have no trailer to check their length by: a packet
// cut short (bytes lost inside it) takes the bytes that follow as its
// own. So each is taken only once a packet is found where it ends; one
// followed by bytes that start no packet is left out.
void DemuxState::Drain() {
    QZR_Packet packet;
    QZR_Problem problem;
    for (;;) {
        const int status = QZR_Next(m_reader, &packet, &problem);
        if (status == QZR_PACKET) {
            // A payload in the lent piece is given on as part of it, with
            // no copy; one the reader gathered from pieces is its own.
            const bool inPiece = m_pieceData != nullptr && packet.payload >= m_pieceData &&
                                 packet.payload < m_pieceData + (m_pieceEnd - m_pieceStart);
            const size_t at = inPiece ? static_cast<size_t>(packet.payload - m_pieceData) : 0;
            // TOLV's trailer repeats the length; a packet that came as a
            // datagram of its own is whole too.
            const bool checked = ReaderFormat() == QZR_FORMAT_TOLV;
            const bool delivered =
                packet.offset == m_pieceStart && packet.offset + packet.size == m_pieceEnd;
            if (checked || delivered) {
                TakeWaiting();
                OnPacket(packet, inPiece ? m_piece : nullptr, at);
                continue;
            }
            TakeWaiting();
            m_waiting = packet;
            m_waitingInPiece = inPiece;  // kept past the piece by KeepWaiting
            m_waitingAt = at;
            if (!inPiece) {
                m_waitingPayload.assign(packet.payload, packet.payload + packet.payloadSize);
            }
            m_haveWaiting = true;
        } else if (status == QZR_PROBLEM) {
            // Where the waiting packet ends, a packet should start: bytes
            // that start none mean its length took what was not its own.
            // (A packet that starts there, damaged or cut short, or
            // packets missing by their numbers, leave it sound.)
            if (problem.kind == QZR_PROBLEM_NOT_A_START && m_haveWaiting &&
                problem.offset == m_waiting.offset + m_waiting.size) {
                DropWaiting();
            } else {
                TakeWaiting();
            }
            OnProblem(problem);
        } else {
            if (status == QZR_FINISHED) {
                TakeWaiting();
            }
            return;  // QZR_NEED_DATA, or QZR_FINISHED after the end
        }
    }
}

void DemuxState::TakeWaiting() {
    if (m_haveWaiting) {
        m_haveWaiting = false;
        if (m_waitingInPiece) {
            OnPacket(m_waiting, m_piece, m_waitingAt);
        } else if (m_waitingPiece != nullptr) {
            m_waiting.payload = m_waitingMap.data + m_waitingAt;
            OnPacket(m_waiting, m_waitingPiece, m_waitingAt);
        } else {
            m_waiting.payload = m_waitingPayload.data();
            OnPacket(m_waiting, nullptr, 0);
        }
        ReleaseWaiting();
    }
}

// The piece ends while a packet in it waits: the packet keeps the piece.
void DemuxState::KeepWaiting() {
    if (m_haveWaiting && m_waitingInPiece) {
        m_waitingInPiece = false;
        if (gst_buffer_map(m_piece, &m_waitingMap, GST_MAP_READ)) {
            m_waitingPiece = gst_buffer_ref(m_piece);
        } else {
            m_waitingPayload.assign(m_waiting.payload, m_waiting.payload + m_waiting.payloadSize);
        }
    }
}

void DemuxState::ReleaseWaiting() {
    m_haveWaiting = false;
    m_waitingInPiece = false;
    if (m_waitingPiece != nullptr) {
        gst_buffer_unmap(m_waitingPiece, &m_waitingMap);
        gst_clear_buffer(&m_waitingPiece);
    }
}

void DemuxState::DropWaiting() {
    if (!m_haveWaiting) {
        return;
    }
    ReleaseWaiting();
    if (m_waiting.kind == QZR_KIND_CHUNK) {
        m_lastNumber = m_waiting.number;  // not lost, only not trusted
        m_splitter.Resync();
    }
    GST_ELEMENT_WARNING(
        m_self, STREAM, DEMUX,
        ("the packet at byte %" G_GUINT64_FORMAT " is left out: no packet starts where it ends",
         m_waiting.offset),
        ("%s packets have no trailer to check their length by",
         ReaderFormat() == QZR_FORMAT_SH ? "Sh" : "New"));
}

// A time by the frame time rule (qzread.h) on the streams' time line,
// which starts at the stream's first time (from its head in pull mode,
// else the first met); none for QZR_NO_TIME or a time before the start.
std::optional<GstClockTime> DemuxState::StreamTime(int64_t ms) {
    if (ms == QZR_NO_TIME) {
        return std::nullopt;
    }
    if (!m_haveT0) {
        m_haveT0 = true;
        m_t0 = ms;
    }
    if (ms < m_t0) {
        return std::nullopt;  // a time before the first: nothing to catch up with
    }
    return static_cast<GstClockTime>(ms - m_t0) * GST_MSECOND;
}

void DemuxState::OnPacket(const QZR_Packet& pk, GstBuffer* piece, size_t at) {
    m_landing = false;
    if (pk.kind == QZR_KIND_AUDIO) {
        OnAudio(pk);
    } else if (pk.kind == QZR_KIND_CHUNK) {
        OnChunk(pk);
    } else {
        OnFrame(pk, piece, at);
    }
}

void DemuxState::OnProblem(const QZR_Problem& pr) {
    if (m_landing && pr.kind == QZR_PROBLEM_NOT_A_START && pr.offset == 0) {
        m_landing = false;
        return;  // a jump to an offset lands inside a packet: no damage
    }
    ++problems;
    if (pr.kind == QZR_PROBLEM_NOT_A_STREAM) {
        m_notAStream = true;
        GST_ELEMENT_ERROR(m_self, STREAM, WRONG_TYPE, ("not a TOLV, New or Sh stream"),
                          ("%s", pr.message));
        return;
    }
    m_video.discont = m_audio.discont = true;
    if (pr.kind == QZR_PROBLEM_NUMBER_GAP) {
        // Told with its count when the packet after the gap comes.
        m_gapPending = true;
        m_gapAt = pr.offset;
        m_splitter.Resync();
        return;
    }
    GST_ELEMENT_WARNING(m_self, STREAM, DEMUX,
                        ("damaged stream at byte %" G_GUINT64_FORMAT ": %s", pr.offset, pr.message),
                        ("problem kind %u; the reader goes on at the next packet", pr.kind));
}

}  // namespace qzgst
