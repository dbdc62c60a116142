// qzdemux's random access. In pull mode a qzread seeker reads the source
// through the sink pad: the span from the stream's head and tail gives the
// duration and the time line's origin, and a seek starts the reader at the
// key frame at or before the wanted time, with the frame time rule's state
// there, so that every frame gets the time linear playback gives it. In push
// mode from a seekable upstream a seek becomes a BYTES seek at the offset
// the bytes read so far put the time at; the stream goes on from the first
// key frame found there.
#include <algorithm>

#include "demux_state.h"

#define GST_CAT_DEFAULT qzdemux_debug

namespace qzgst {

namespace {

constexpr guint kPullSize = 1024 * 1024;  // bytes a pull asks for
// Push mode: a seek aims this far before the time, so that the key frame
// before it is likely to be read; where it lands after it, it jumps again
// further back, so many times at most.
constexpr GstClockTime kSeekLead = 2 * GST_SECOND;
constexpr unsigned kSeekTries = 4;

int ReadAt(void* opaque, uint64_t offset, void* buffer, size_t size, size_t* got) {
    *got = 0;
    GstBuffer* b = nullptr;
    const GstFlowReturn ret =
        gst_pad_pull_range(static_cast<GstPad*>(opaque), offset, static_cast<guint>(size), &b);
    if (ret == GST_FLOW_EOS) {
        return 0;
    }
    if (ret != GST_FLOW_OK) {
        return 1;
    }
    *got = gst_buffer_extract(b, 0, buffer, size);
    gst_buffer_unref(b);
    return 0;
}

}  // namespace

bool DemuxState::OpenSeeker(GstPad* sinkpad) {
    m_pulling = true;
    m_offset = 0;
    // Pull mode has no caps event: the peer's caps (a type finder's) may name the format.
    if (GstCaps* caps = gst_pad_peer_query_caps(sinkpad, nullptr)) {
        if (gst_caps_is_fixed(caps)) {
            SetCapsFormat(caps);
        }
        gst_caps_unref(caps);
    }
    gint64 size = -1;
    if (!gst_pad_peer_query_duration(sinkpad, GST_FORMAT_BYTES, &size) || size <= 0) {
        GST_INFO_OBJECT(m_self, "the source's size is not known: no seeking");
        return false;
    }
    m_size = static_cast<uint64_t>(size);
    QZR_Seeker* seeker = nullptr;
    const int status =
        QZR_CreateSeeker(m_capsFormat, QZR_VERSION_NUMBER, ReadAt, sinkpad, m_size, &seeker);
    if (status != QZR_OK) {
        GST_WARNING_OBJECT(m_self, "no seeker: %s", QZR_StatusName(status));
        return false;
    }
    std::lock_guard<std::mutex> hold(m_seekerLock);
    m_seeker = seeker;
    return true;
}

void DemuxState::CloseSeeker() {
    std::lock_guard<std::mutex> hold(m_seekerLock);  // a query may be asking it
    QZR_DestroySeeker(m_seeker);
    m_seeker = nullptr;
    m_pulling = false;
}

GstFlowReturn DemuxState::PullNext() {
    if (m_offset == 0 && m_reader == nullptr) {
        // From the stream's start: the span's count of the first run places
        // the first frames where a seek puts them.
        EnsureSpan();
        if (m_haveSpan) {
            m_frameClock.firstRun = m_span.firstRun;
            if (!m_haveT0) {
                m_haveT0 = true;  // the time line starts at the first frame, as after a seek
                m_t0 = m_span.first;
            }
        }
    }
    GstBuffer* b = nullptr;
    const GstFlowReturn ret = gst_pad_pull_range(m_input, m_offset, kPullSize, &b);
    if (ret != GST_FLOW_OK) {
        return ret;
    }
    const gsize n = gst_buffer_get_size(b);
    if (n == 0) {
        gst_buffer_unref(b);
        return GST_FLOW_EOS;
    }
    m_offset += n;
    return Chain(b);
}

// A recording still being written grows: upstream is asked for its size
// again (filesrc looks at its file each time), and a larger size goes to the
// seeker, whose span is then worked out again for it.
bool DemuxState::FollowSize() {
    if (!m_pulling) {
        return false;
    }
    gint64 size = -1;
    if (!gst_pad_peer_query_duration(m_input, GST_FORMAT_BYTES, &size) || size <= 0 ||
        static_cast<uint64_t>(size) <= m_size) {
        return false;
    }
    std::lock_guard<std::mutex> hold(m_seekerLock);
    if (m_seeker == nullptr || static_cast<uint64_t>(size) <= m_size) {
        return false;
    }
    GST_DEBUG_OBJECT(m_self,
                     "the source grew from %" G_GUINT64_FORMAT " to %" G_GINT64_FORMAT " bytes",
                     m_size.load(), size);
    m_size = static_cast<uint64_t>(size);
    QZR_SetSourceSize(m_seeker, m_size);
    m_spanTried = false;
    return true;
}

// Asked for by the first query or seek that needs it, from any thread, or
// by a reading from the start in pull mode (for the first run's count).
void DemuxState::EnsureSpan() {
    std::lock_guard<std::mutex> hold(m_seekerLock);
    if (m_spanTried || m_seeker == nullptr) {
        return;
    }
    m_spanTried = true;
    QZR_Span span;
    const int status = QZR_GetSpan(m_seeker, &span);
    if (status != QZR_OK) {
        GST_INFO_OBJECT(m_self, "no span (%s): no seeking", QZR_StatusName(status));
        return;
    }
    m_span = span;
    m_duration = (span.flags & QZR_SPAN_STEPS_BACK) == 0
                     ? static_cast<gint64>(span.duration) * static_cast<gint64>(GST_MSECOND)
                     : -1;
    m_haveSpan = true;
    GST_INFO_OBJECT(m_self, "span %" G_GINT64_FORMAT " ms from %" G_GINT64_FORMAT " (flags %u)",
                    span.duration, span.first, span.flags);
}

bool DemuxState::SeekFindsFrames(GstClockTime start) {
    EnsureSpan();
    if (!m_haveSpan) {
        return false;
    }
    QZR_Span span;
    QZR_SeekPoint point;
    int status;
    {
        std::lock_guard<std::mutex> hold(m_seekerLock);
        span = m_span;
        status =
            QZR_SeekKey(m_seeker, span.first + static_cast<int64_t>(start / GST_MSECOND), &point);
    }
    // (A failure to seek is the seek's own to tell.)
    return status != QZR_OK || point.time >= span.first;
}

bool DemuxState::SeekPulling(const GstSegment& wanted, GstSeekFlags flags, guint32 seqnum) {
    EnsureSpan();
    if (!m_haveSpan) {
        return false;
    }
    QZR_Span span;
    {
        std::lock_guard<std::mutex> hold(m_seekerLock);  // a query may work it out again
        span = m_span;
    }
    if (!m_haveT0) {
        m_haveT0 = true;  // nothing read yet: the time line starts at the stream's first time
        m_t0 = span.first;
    }
    GstSegment segment = wanted;
    const int64_t want = m_t0 + static_cast<int64_t>(segment.start / GST_MSECOND);
    if (want >= span.end && FollowSize()) {
        EnsureSpan();  // past the end known: the recording may have grown since
    }
    QZR_SeekPoint point;
    int status;
    {
        std::lock_guard<std::mutex> hold(m_seekerLock);
        status = QZR_SeekKey(m_seeker, want, &point);
    }
    if (status != QZR_OK) {
        GST_WARNING_OBJECT(m_self, "cannot seek: %s", QZR_StatusName(status));
        return false;
    }
    GST_DEBUG_OBJECT(m_self,
                     "seek to %" GST_TIME_FORMAT ": key frame at byte %" G_GUINT64_FORMAT
                     ", %" G_GINT64_FORMAT " ms (flags %u)",
                     GST_TIME_ARGS(segment.start), point.offset, point.time - m_t0, point.flags);
    // A key-unit seek starts the segment at the key frame; an accurate one
    // at the time, the frames before it clipped downstream.
    const bool keyUnit = (flags & GST_SEEK_FLAG_KEY_UNIT) != 0;
    if (keyUnit && (point.flags & QZR_SEEK_PAST_END) == 0 && point.time >= m_t0) {
        const GstClockTime key = static_cast<GstClockTime>(point.time - m_t0) * GST_MSECOND;
        if (key < segment.start) {
            segment.start = segment.time = segment.position = key;
        }
    }
    KeepFormat();
    ResetReading();
    m_offset = m_readerAt = point.offset;
    m_frameClock = point.clock;
    m_shSkip = point.skip;
    m_audioWaits = m_video.pad != nullptr;
    BeginSegment(segment, seqnum);
    return true;
}

bool DemuxState::SeekUpstream(GstEvent* seek) {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType startType, stopType;
    gint64 start, stop;
    gst_event_parse_seek(seek, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    const guint64 knownOffset = m_knownOffset, knownTime = m_knownTime;
    if ((flags & GST_SEEK_FLAG_FLUSH) == 0 || knownTime == 0 || knownOffset == 0) {
        return false;  // only flushing seeks, once the bytes of some time are known
    }
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_BYTES);
    gboolean seekable = FALSE;
    if (gst_pad_peer_query(m_input, q)) {
        gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
    }
    gst_query_unref(q);
    if (!seekable) {
        return false;
    }
    GstSegment segment = m_outSegment;
    gboolean update;
    if (!gst_segment_do_seek(&segment, rate, format, flags, startType, static_cast<guint64>(start),
                             stopType, static_cast<guint64>(stop), &update)) {
        return false;
    }
    // The stream's bytes per second so far put the time (a little before
    // it) at an offset.
    const GstClockTime aim = segment.start > kSeekLead ? segment.start - kSeekLead : 0;
    guint64 offset = gst_util_uint64_scale(aim, knownOffset, knownTime);
    gint64 size = -1;
    if (gst_pad_peer_query_duration(m_input, GST_FORMAT_BYTES, &size) && size > 0 &&
        offset >= static_cast<guint64>(size)) {
        offset = static_cast<guint64>(size) / 2;  // too high a guess: halfway, and on from there
    }
    GstEvent* bytes = gst_event_new_seek(
        1.0, GST_FORMAT_BYTES,
        static_cast<GstSeekFlags>(flags & ~(GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_ACCURATE |
                                            GST_SEEK_FLAG_SNAP_BEFORE | GST_SEEK_FLAG_SNAP_AFTER)),
        GST_SEEK_TYPE_SET, static_cast<gint64>(offset), GST_SEEK_TYPE_NONE, -1);
    gst_event_set_seqnum(bytes, gst_event_get_seqnum(seek));
    m_seekSegment = segment;
    m_seekSeqnum = gst_event_get_seqnum(seek);
    m_seekUpstream = true;
    m_seekTries = 1;
    GST_DEBUG_OBJECT(m_self,
                     "seek to %" GST_TIME_FORMAT " as a seek to byte %" G_GUINT64_FORMAT
                     " (byte %" G_GUINT64_FORMAT " at %" GST_TIME_FORMAT ")",
                     GST_TIME_ARGS(segment.start), offset, knownOffset, GST_TIME_ARGS(knownTime));
    if (!gst_pad_push_event(m_input, bytes)) {
        m_seekUpstream = false;  // a later flush is not this seek's
        return false;
    }
    return true;
}

void DemuxState::SetSegment(const GstSegment& segment) {
    m_inSegment = segment;
    if (segment.format == GST_FORMAT_BYTES && m_reader == nullptr) {
        m_readerAt = segment.start;  // where upstream goes on after a seek
    }
}

bool DemuxState::LandedLate(GstClockTime time) {
    const GstClockTime wanted = m_outSegment.start;
    if (m_pulling || m_seekTries == 0 || time <= wanted || m_seekTries >= kSeekTries ||
        m_reader == nullptr) {
        return false;
    }
    // Back by what was missed and the lead again, at the bytes per second
    // from the start to here (the first frames, a key frame's bytes, can
    // make the first guess much too high).
    const guint64 here = m_readerAt;
    const guint64 back = gst_util_uint64_scale(time - wanted + kSeekLead * m_seekTries, here, time);
    m_seekAgainOffset = here > back ? here - back : 0;
    m_seekAgain = true;
    GST_DEBUG_OBJECT(m_self,
                     "key frame at %" GST_TIME_FORMAT
                     " after the time wanted: to byte %" G_GUINT64_FORMAT,
                     GST_TIME_ARGS(time), m_seekAgainOffset);
    return true;
}

bool DemuxState::SeekAgainAtEnd() {
    if (m_pulling || !m_awaitKey || m_seekTries == 0 || m_seekTries >= kSeekTries ||
        m_readerAt == 0) {
        return false;
    }
    m_seekAgainOffset = m_readerAt / 2;  // the bytes put the time too late: halfway back
    return SeekAgain();
}

bool DemuxState::SeekAgain() {
    m_seekAgain = false;
    ++m_seekTries;
    GstEvent* bytes =
        gst_event_new_seek(1.0, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                           static_cast<gint64>(m_seekAgainOffset), GST_SEEK_TYPE_NONE, -1);
    gst_event_set_seqnum(bytes, m_seekSeqnum);
    m_seekSegment = m_outSegment;
    m_seekUpstream = true;
    if (!gst_pad_push_event(m_input, bytes)) {
        m_seekUpstream = false;  // it goes on from here
        return false;
    }
    return true;
}

void DemuxState::BeginSegment(const GstSegment& segment, guint32 seqnum) {
    m_outSegment = segment;
    if (m_duration >= 0) {
        m_outSegment.duration = static_cast<guint64>(m_duration.load());
    }
    m_segmentSeqnum = seqnum;
    m_position = segment.start;
    for (Output* o : {&m_video, &m_audio}) {
        o->ResetClock();
    }
}

bool DemuxState::PastStop() const {
    if (!GST_CLOCK_TIME_IS_VALID(m_outSegment.stop)) {
        return false;
    }
    bool any = false;
    for (const Output* o : {&m_video, &m_audio}) {
        if (o->pad != nullptr) {
            if (!o->started || o->last < m_outSegment.stop) {
                return false;
            }
            any = true;
        }
    }
    return any;
}

bool DemuxState::AnswerDuration(GstQuery* query) {
    GstFormat format;
    gst_query_parse_duration(query, &format, nullptr);
    if (format == GST_FORMAT_TIME) {
        FollowSize();
        EnsureSpan();
    }
    const gint64 duration = m_duration;
    if (format != GST_FORMAT_TIME || duration < 0) {
        return false;  // the source's bytes are not the streams' bytes
    }
    gst_query_set_duration(query, GST_FORMAT_TIME, duration);
    return true;
}

bool DemuxState::AnswerPosition(GstQuery* query) {
    GstFormat format;
    gst_query_parse_position(query, &format, nullptr);
    if (format != GST_FORMAT_TIME) {
        return false;
    }
    gst_query_set_position(query, GST_FORMAT_TIME, static_cast<gint64>(m_position.load()));
    return true;
}

bool DemuxState::AnswerSeeking(GstQuery* query) {
    GstFormat format;
    gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
    if (format != GST_FORMAT_TIME) {
        gst_query_set_seeking(query, format, FALSE, -1, -1);
        return true;
    }
    gboolean seekable = FALSE;
    if (m_pulling) {
        // Pull mode: seekable where the seeker finds the stream's span.
        FollowSize();
        seekable = CanSeek();
    } else {
        // Push mode: where upstream can seek in bytes (a live source cannot).
        GstQuery* q = gst_query_new_seeking(GST_FORMAT_BYTES);
        if (gst_pad_peer_query(m_input, q)) {
            gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
        }
        gst_query_unref(q);
    }
    gst_query_set_seeking(query, GST_FORMAT_TIME, seekable, 0, seekable ? m_duration.load() : -1);
    return true;
}

}  // namespace qzgst
