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
    // (A flush is no restart: the numbers are counted afresh after it.)
    m_lostBefore = lostPackets;
    m_restartsBefore = restarts;
    m_loss = qzmedia::LossCounter{};
    m_order.Reset();
    m_haveKey = false;
    m_keyPiece = nullptr;
    m_numberJump = false;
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
    m_padSerial = 0;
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
    if (!m_pulling && m_order.Wants(map.size)) {
        // Datagrams: Sh video is put back in the order of its numbers (a
        // file pulled in ranges is read as it is).
        m_order.Push(map.data, map.size);
        ReadOrdered();
    } else {
        Read(buffer, map.data, map.size);
    }
    if (m_damageUntold != 0 && g_get_monotonic_time() >= m_summaryDueUs) {
        SummariseDamage();
    }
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

// One piece to the reader: a buffer of the input (its payloads then go on
// as parts of it, with no copy), or a datagram put back in order (null).
void DemuxState::Read(GstBuffer* piece, const uint8_t* data, size_t size) {
    m_pieceStart = m_fed;
    m_fed += size;
    m_pieceEnd = m_fed;
    m_piece = piece;
    m_pieceData = piece != nullptr ? data : nullptr;
    QZR_Feed(m_reader, data, size);
    Drain();
    KeepWaiting();
    KeepKey();
    m_piece = nullptr;
    m_pieceData = nullptr;
}

void DemuxState::ReadOrdered() {
    while (!m_notAStream && m_order.Pop(m_datagram)) {
        Read(nullptr, m_datagram.data(), m_datagram.size());
    }
}

void DemuxState::ReleaseDatagrams() {
    if (m_reader != nullptr && m_order.Holding()) {
        m_flowResult = GST_FLOW_OK;
        m_order.Flush();
        ReadOrdered();
    }
}

// The input ended: what the reader still holds, the last access unit of
// Sh video and the frame that waits go out, then EOS. False when the
// stream held no packet at all (an error is posted).
bool DemuxState::End() {
    if (m_reader != nullptr) {
        m_order.Flush();
        ReadOrdered();
        QZR_End(m_reader);
        Drain();
    }
    m_loss.Finish();
    TellNumbers();
    TakeKey(nullptr);
    FinishShVideo();
    PushHeld();
    SummariseDamage();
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
            const int format = ReaderFormat();
            m_loss.Packet(packet, format);
            TellNumbers();
            // A payload in the lent piece is given on as part of it, with
            // no copy; one the reader gathered from pieces is its own.
            const bool inPiece = m_pieceData != nullptr && packet.payload >= m_pieceData &&
                                 packet.payload < m_pieceData + (m_pieceEnd - m_pieceStart);
            const size_t at = inPiece ? static_cast<size_t>(packet.payload - m_pieceData) : 0;
            // TOLV's trailer repeats the length; a packet that came as a
            // datagram of its own is whole too.
            const bool checked = format == QZR_FORMAT_TOLV;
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
        m_splitter.Resync();  // (its number was counted: not lost, only not trusted)
    }
    if (TellDamage()) {
        GST_ELEMENT_WARNING(
            m_self, STREAM, DEMUX,
            ("the packet at byte %" G_GUINT64_FORMAT " is left out: no packet starts where it ends",
             m_waiting.offset),
            ("%s packets have no trailer to check their length by",
             ReaderFormat() == QZR_FORMAT_SH ? "Sh" : "New"));
    }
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
    TakeKey(&pk);
    if (pk.kind == QZR_KIND_AUDIO) {
        OnAudio(pk);
    } else if (pk.kind == QZR_KIND_CHUNK) {
        OnChunk(pk);
    } else if (pk.kind != QZR_KIND_PREDICTED && m_video.pad != nullptr && m_audio.pad != nullptr) {
        // A key frame beside audio waits for the packet after it: where
        // recordings were joined, the audio codec changes only at their first
        // audio packet, and new streams must begin with this key frame.
        m_key = pk;
        // It goes on as part of the lent piece while that is read (KeepKey
        // copies it where the piece ends first); a waiting packet's piece
        // is let go at once.
        m_keyPiece = piece != nullptr && piece == m_piece ? piece : nullptr;
        m_keyAt = at;
        if (m_keyPiece == nullptr) {
            m_keyPayload.assign(pk.payload, pk.payload + pk.payloadSize);
        }
        m_haveKey = true;
    } else {
        OnFrame(pk, piece, at);
    }
}

// The key frame that waits goes on; next is the packet after it (none at
// the end). A codec change of either stream there starts new streams once.
void DemuxState::TakeKey(const QZR_Packet* next) {
    if (!m_haveKey) {
        return;
    }
    m_haveKey = false;
    GstBuffer* const piece = m_keyPiece;
    m_keyPiece = nullptr;
    if (piece == nullptr) {
        m_key.payload = m_keyPayload.data();
    }
    const qzmedia::Codec video = CodecOfFrame(m_key);
    const AudioCoding audio =
        next != nullptr && next->kind == QZR_KIND_AUDIO && next->payloadSize != 0 ? CodingOf(*next)
                                                                                  : m_audioCoding;
    const bool videoChanges = video != qzmedia::Codec::Unknown && video != m_codec;
    const bool audioChanges = audio != AudioCoding::None && audio != m_audioCoding;
    if (videoChanges || audioChanges) {
        GST_INFO_OBJECT(m_self, "codecs change at byte %" G_GUINT64_FORMAT, m_key.offset);
        m_codec = videoChanges ? video : m_codec;
        m_audioCoding = audio;
        m_sets = qzmedia::SliceHeaderSets{};
        NewStreams();
    }
    OnFrame(m_key, piece, m_keyAt);
}

// The lent piece ends while a key frame in it waits: it takes a copy.
void DemuxState::KeepKey() {
    if (m_haveKey && m_keyPiece != nullptr) {
        m_keyPayload.assign(m_key.payload, m_key.payload + m_key.payloadSize);
        m_keyPiece = nullptr;
    }
}

// What the packet numbers showed (the same as qzdump's loss line counts):
// a warning each (rate-limited with the other damage), and the properties.
// Asked after every packet: the properties are written only when they change.
void DemuxState::TellNumbers() {
    qzmedia::NumberEvent e;
    for (qzmedia::PacketNumbers* s : {&m_loss.Video(), &m_loss.Audio()}) {
        while (s->NextEvent(e)) {
            const char* what = ReaderFormat() == QZR_FORMAT_SH ? "Sh video packet"
                               : s == &m_loss.Video()          ? "TOLV video frame"
                                                               : "TOLV audio frame";
            if (!TellDamage()) {
                continue;  // counted in the properties and the next summary
            }
            const std::string text = qzmedia::DescribeNumberEvent(e, what);
            if (e.kind == qzmedia::NumberEvent::Lost) {
                GST_ELEMENT_WARNING(m_self, STREAM, DEMUX, ("%s", text.c_str()),
                                    ("the frame they cut is left out; video goes on at the next "
                                     "frame"));
            } else {
                GST_ELEMENT_WARNING(m_self, STREAM, DEMUX, ("%s", text.c_str()),
                                    ("not counted in lost-packets"));
            }
        }
    }
    const guint64 lost = m_lostBefore + m_loss.Lost(),
                  restarted = m_restartsBefore + m_loss.Restarts();
    if (lost != lostPackets.load(std::memory_order_relaxed)) {
        lostPackets = lost;
    }
    if (restarted != restarts.load(std::memory_order_relaxed)) {
        restarts = restarted;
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
        // Told by what the numbers turn out to mean (TellNumbers).
        m_splitter.Resync();
        m_numberJump = true;
        return;
    }
    if (TellDamage()) {
        GST_ELEMENT_WARNING(
            m_self, STREAM, DEMUX,
            ("damaged stream at byte %" G_GUINT64_FORMAT ": %s", pr.offset, pr.message),
            ("problem kind %u; the reader goes on at the next packet", pr.kind));
    }
}

bool DemuxState::TellDamage() {
    if (m_damageTold < kToldDamage) {
        ++m_damageTold;
        return true;
    }
    ++m_damageUntold;
    if (m_summaryDueUs == 0) {
        m_summaryDueUs = g_get_monotonic_time() + kDamageSummaryUs;
    }
    return false;
}

void DemuxState::SummariseDamage() {
    if (m_damageUntold == 0) {
        return;
    }
    GST_ELEMENT_WARNING(
        m_self, STREAM, DEMUX,
        ("%" G_GUINT64_FORMAT " more damaged places in the stream (%" G_GUINT64_FORMAT
         " problems and %" G_GUINT64_FORMAT " lost packets in all so far)",
         m_damageUntold, problems.load(), lostPackets.load()),
        ("the first %u damaged places are told one by one, the others in a summary "
         "at most every %d s and at the end; the problems and lost-packets "
         "properties hold the totals",
         kToldDamage, static_cast<int>(kDamageSummaryUs / G_USEC_PER_SEC)));
    m_damageUntold = 0;
    m_summaryDueUs = g_get_monotonic_time() + kDamageSummaryUs;
}

}  // namespace qzgst
