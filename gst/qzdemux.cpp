// The demuxer element: its sink pad (in pull mode where upstream can, else
// push mode), the seek event and the queries of its source pads, properties
// and state changes, around the DemuxState that reads the stream
// (demux_state.h; its random access in demux_seek.cpp).
#include "qzdemux.h"

#include "demux_state.h"
#include "media_caps.h"

/**
 * SECTION:element-qzdemux
 * @title: qzdemux
 * @see_also: qzmux
 *
 * qzdemux reads a TOLV, New or Sh stream (found by the typefinder, or named
 * by the caps' format) with qzread and gives its H.264 or H.265 video, one
 * access unit a buffer, on a video_%u pad and its A-law, mu-law or AAC audio
 * on an audio_%u pad. Damaged places are skipped and warned of (the first
 * ten one by one, then in summaries); the problems and lost-packets
 * properties count them.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 filesrc location=test.sh ! qzdemux name=demux \
 *     demux.video_0 ! queue ! h264parse ! avdec_h264 ! videoconvert ! autovideosink \
 *     demux.audio_0 ! queue ! alawdec ! audioconvert ! autoaudiosink
 * ]| plays the video and A-law audio of a Sh recording.
 */

GST_DEBUG_CATEGORY(qzdemux_debug);
#define GST_CAT_DEFAULT qzdemux_debug

struct GstQzDemux {
    GstElement parent;
    GstPad* sinkpad;
    qzgst::DemuxState* state;
    GstClockID release;       // the wait after which held datagrams go on
    GstClockTime releaseDue;  // when they go: a datagram's arrival moves it later
};

struct GstQzDemuxClass {
    GstElementClass parent_class;
};

// Also defines gst_qz_demux_parent_class and gst_qz_demux_get_type, used further down.
G_DEFINE_TYPE(GstQzDemux, gst_qz_demux, GST_TYPE_ELEMENT)

#define GST_QZ_DEMUX(obj) (reinterpret_cast<GstQzDemux*>(obj))

enum {
    PROP_0,
    PROP_PROBLEMS,
    PROP_LOST_PACKETS,
    PROP_RESTARTS,
};

// No format field is asked for, so caps with any format value, or none, are accepted.
static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(QZGST_STREAM_MEDIA_TYPE));

using namespace qzgst;

static gboolean gst_qz_demux_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    GstQzDemux* self = GST_QZ_DEMUX(parent);
    switch (GST_QUERY_TYPE(query)) {
        // Upstream answers these in its bytes, which are not the streams'.
        case GST_QUERY_DURATION: return self->state->AnswerDuration(query);
        case GST_QUERY_POSITION: return self->state->AnswerPosition(query);
        case GST_QUERY_SEEKING: return self->state->AnswerSeeking(query);
        case GST_QUERY_CONVERT: return FALSE;
        default: break;
    }
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        if (!gst_pad_peer_query(self->sinkpad, query)) {
            return FALSE;
        }
        gboolean live;
        GstClockTime min, max;
        gst_query_parse_latency(query, &live, &min, &max);
        const GstClockTime ours = self->state->Latency();
        gst_query_set_latency(query, live, min + ours,
                              GST_CLOCK_TIME_IS_VALID(max) ? max + ours : max);
        return TRUE;
    }
    return gst_pad_query_default(pad, parent, query);
}

// How long Sh video datagrams wait for a missing one when nothing more
// arrives (a sender that stopped or paused): longer than a link reorders.
constexpr GstClockTime kHoldDatagrams = 200 * GST_MSECOND;
constexpr const char* kReleaseEvent = "qzdemux-release-datagrams";

static gboolean gst_qz_demux_release_due(GstClock*, GstClockTime, GstClockID, gpointer);

// Waits on the system clock until `due` (the object lock held): one wait at
// a time, which a later arrival moves on rather than replaces, so that a
// datagram costs no clock entry of its own.
// The wait holds the element weakly: an element torn down while the
// clock's thread still has the wait (it lets go of cancelled waits in its
// own time) is not kept alive by it.
static void gst_qz_demux_free_weak(gpointer data) {
    auto* weak = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(weak);
    g_free(weak);
}

static void gst_qz_demux_wait_release(GstQzDemux* self, GstClockTime due) {
    GstClock* clock = gst_system_clock_obtain();
    GstClockID id = gst_clock_new_single_shot_id(clock, due);
    gst_object_unref(clock);
    auto* weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, self);
    gst_clock_id_wait_async(id, gst_qz_demux_release_due, weak, gst_qz_demux_free_weak);
    self->release = id;
}

static gboolean gst_qz_demux_release_wanted(GstQzDemux* self, GstClock* clock, GstClockTime now,
                                            GstClockID id);

static gboolean gst_qz_demux_release_due(GstClock* clock, GstClockTime now, GstClockID id,
                                         gpointer data) {
    gpointer held = g_weak_ref_get(static_cast<GWeakRef*>(data));
    if (held == nullptr) {
        return TRUE;  // the element is gone
    }
    GstQzDemux* self = GST_QZ_DEMUX(held);
    const gboolean ret = gst_qz_demux_release_wanted(self, clock, now, id);
    gst_object_unref(held);
    return ret;
}

static gboolean gst_qz_demux_release_wanted(GstQzDemux* self, GstClock* clock, GstClockTime now,
                                            GstClockID id) {
    GST_OBJECT_LOCK(self);
    if (self->release != id) {
        GST_OBJECT_UNLOCK(self);
        return TRUE;  // cancelled meanwhile
    }
    self->release = nullptr;
    const GstClockTime at = now != GST_CLOCK_TIME_NONE ? now : gst_clock_get_time(clock);
    if (at < self->releaseDue) {
        // A datagram came since the wait began: wait on to its due time.
        gst_qz_demux_wait_release(self, self->releaseDue);
        GST_OBJECT_UNLOCK(self);
        gst_clock_id_unref(id);
        return TRUE;
    }
    GST_OBJECT_UNLOCK(self);
    gst_clock_id_unref(id);
    // From the clock's thread: the event reaches the sink pad in stream
    // order, under its stream lock, like a buffer.
    gst_pad_send_event(self->sinkpad, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM,
                                                           gst_structure_new_empty(kReleaseEvent)));
    return TRUE;
}

static void gst_qz_demux_cancel_release(GstQzDemux* self) {
    GST_OBJECT_LOCK(self);
    GstClockID id = self->release;
    self->release = nullptr;
    GST_OBJECT_UNLOCK(self);
    if (id != nullptr) {
        gst_clock_id_unschedule(id);
        gst_clock_id_unref(id);
    }
}

static GstFlowReturn gst_qz_demux_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    GstQzDemux* self = GST_QZ_DEMUX(parent);
    const GstFlowReturn ret = self->state->Chain(buffer);
    if (!self->state->HoldsDatagrams()) {
        gst_qz_demux_cancel_release(self);
        return ret;
    }
    GstClock* clock = gst_system_clock_obtain();
    const GstClockTime due = gst_clock_get_time(clock) + kHoldDatagrams;
    gst_object_unref(clock);
    GST_OBJECT_LOCK(self);
    self->releaseDue = due;
    if (self->release == nullptr) {
        gst_qz_demux_wait_release(self, due);
    }
    GST_OBJECT_UNLOCK(self);
    return ret;
}

// Pull mode: the sink pad's task reads the source range by range.
static void gst_qz_demux_loop(GstPad* pad) {
    GstQzDemux* self = GST_QZ_DEMUX(GST_PAD_PARENT(pad));
    DemuxState* d = self->state;
    GstFlowReturn ret = d->PullNext();
    if (ret == GST_FLOW_OK && d->PastStop()) {
        ret = GST_FLOW_EOS;
    }
    if (ret == GST_FLOW_OK) {
        return;
    }
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(ret));
    gst_pad_pause_task(pad);
    if (ret == GST_FLOW_FLUSHING) {
        return;  // a seek or a state change takes over
    }
    if (ret == GST_FLOW_EOS) {
        const GstSegment& segment = d->OutSegment();
        if ((segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0 && d->End()) {
            const GstClockTime stop = GST_CLOCK_TIME_IS_VALID(segment.stop)
                                          ? segment.stop
                                          : static_cast<GstClockTime>(segment.position);
            gst_element_post_message(GST_ELEMENT(self),
                                     gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME,
                                                                  static_cast<gint64>(stop)));
            d->PushEvent(gst_event_new_segment_done(GST_FORMAT_TIME, static_cast<gint64>(stop)));
        } else if (d->End()) {
            d->PushEvent(gst_event_new_eos());
        }
        return;
    }
    // Errors of the stream itself are posted where they are found.
    if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
        if (ret != GST_FLOW_ERROR) {
            GST_ELEMENT_FLOW_ERROR(self, ret);
        }
        d->PushEvent(gst_event_new_eos());
    }
}

static gboolean gst_qz_demux_sink_activate(GstPad* pad, GstObject*) {
    GstQuery* query = gst_query_new_scheduling();
    const bool pull = gst_pad_peer_query(pad, query) &&
                      gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                               GST_SCHEDULING_FLAG_SEEKABLE);
    gst_query_unref(query);
    return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean gst_qz_demux_sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                                gboolean active) {
    DemuxState* d = GST_QZ_DEMUX(parent)->state;
    if (mode == GST_PAD_MODE_PUSH) {
        return TRUE;
    }
    if (mode != GST_PAD_MODE_PULL) {
        return FALSE;
    }
    if (active) {
        d->OpenSeeker(pad);  // without a seeker (an unknown size) it reads on, unseekable
        return gst_pad_start_task(pad, reinterpret_cast<GstTaskFunction>(gst_qz_demux_loop), pad,
                                  nullptr);
    }
    const gboolean stopped = gst_pad_stop_task(pad);
    d->CloseSeeker();
    return stopped;
}

static gboolean gst_qz_demux_seek(GstQzDemux* self, GstEvent* event) {
    DemuxState* d = self->state;
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType startType, stopType;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    const guint32 seqnum = gst_event_get_seqnum(event);
    if (seqnum == d->lastSeek) {
        gst_event_unref(event);  // the same seek through the other pad
        return d->lastSeekDone;
    }
    d->lastSeek = seqnum;
    d->lastSeekDone = false;
    if (format != GST_FORMAT_TIME || rate <= 0.0) {
        GST_DEBUG_OBJECT(self, "only forward seeks in time");
        gst_event_unref(event);
        return FALSE;
    }
    if (!d->Pulling()) {
        d->lastSeekDone = d->SeekUpstream(event);
        gst_event_unref(event);
        return d->lastSeekDone;
    }
    if (!d->CanSeek()) {
        // Refused before any flush: the stream plays on with nothing lost.
        GST_DEBUG_OBJECT(self, "the stream carries no times to seek by");
        gst_event_unref(event);
        return FALSE;
    }
    {
        GstSegment wanted = d->OutSegment();
        gboolean update;
        if (gst_segment_do_seek(&wanted, rate, format, flags, startType,
                                static_cast<guint64>(start), stopType, static_cast<guint64>(stop),
                                &update) &&
            !d->SeekFindsFrames(wanted.start)) {
            GST_WARNING_OBJECT(self,
                               "cannot seek to %" GST_TIME_FORMAT
                               ": the stream's times step back and none is that far in",
                               GST_TIME_ARGS(wanted.start));
            gst_event_unref(event);
            return FALSE;
        }
    }
    const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
    if (flush) {
        GstEvent* e = gst_event_new_flush_start();
        gst_event_set_seqnum(e, seqnum);
        d->PushEvent(e);
    }
    gst_pad_pause_task(self->sinkpad);
    GST_PAD_STREAM_LOCK(self->sinkpad);
    GstSegment segment = d->OutSegment();
    gboolean update;
    bool ok =
        gst_segment_do_seek(&segment, rate, format, flags, startType, static_cast<guint64>(start),
                            stopType, static_cast<guint64>(stop), &update) &&
        d->SeekPulling(segment, flags, seqnum);
    if (flush) {
        GstEvent* e = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(e, seqnum);
        d->PushEvent(e);
        if (!ok) {
            d->BeginSegment(d->OutSegment(), seqnum);  // the flush took the pads' segment
        }
    }
    if (ok && (flags & GST_SEEK_FLAG_SEGMENT) != 0) {
        GstMessage* m = gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME,
                                                      static_cast<gint64>(d->OutSegment().start));
        gst_message_set_seqnum(m, seqnum);
        gst_element_post_message(GST_ELEMENT(self), m);
    }
    // Where a seek failed the stream goes on from where it was (a flush
    // dropped what was on its way: it goes on from a key frame).
    gst_pad_start_task(self->sinkpad, reinterpret_cast<GstTaskFunction>(gst_qz_demux_loop),
                       self->sinkpad, nullptr);
    GST_PAD_STREAM_UNLOCK(self->sinkpad);
    gst_event_unref(event);
    d->lastSeekDone = ok;
    return ok;
}

static gboolean gst_qz_demux_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        return gst_qz_demux_seek(GST_QZ_DEMUX(parent), event);
    }
    return gst_pad_event_default(pad, parent, event);
}

static gboolean gst_qz_demux_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstQzDemux* self = GST_QZ_DEMUX(parent);
    DemuxState* d = self->state;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_CAPS: {
            GstCaps* caps;
            gst_event_parse_caps(event, &caps);
            d->SetCapsFormat(caps);
            gst_event_unref(event);
            return TRUE;
        }
        case GST_EVENT_SEGMENT: {
            const GstSegment* segment;
            gst_event_parse_segment(event, &segment);
            d->SetSegment(*segment);
            gst_event_unref(event);
            return TRUE;  // the source pads have segments of their own
        }
        case GST_EVENT_STREAM_START: gst_event_unref(event); return TRUE;
        case GST_EVENT_CUSTOM_DOWNSTREAM:
            if (gst_event_has_name(event, kReleaseEvent)) {
                d->ReleaseDatagrams();
                gst_event_unref(event);
                return TRUE;
            }
            return gst_pad_event_default(pad, parent, event);
        case GST_EVENT_FLUSH_STOP:
            d->Flushed();
            d->PushEvent(event);
            return TRUE;
        case GST_EVENT_EOS:
            gst_qz_demux_cancel_release(self);
            if (d->SeekAgainAtEnd()) {
                gst_event_unref(event);  // the stream goes on from further back
                return TRUE;
            }
            if (d->End()) {
                d->PushEvent(event);
            } else {
                gst_event_unref(event);
            }
            return TRUE;
        default: return gst_pad_event_default(pad, parent, event);
    }
}

static GstStateChangeReturn gst_qz_demux_change_state(GstElement* element,
                                                      GstStateChange transition) {
    GstQzDemux* self = GST_QZ_DEMUX(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        self->state->Reset();
    }
    const GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_qz_demux_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        gst_qz_demux_cancel_release(self);
        self->state->Reset();
        self->state->RemovePads();
    }
    return ret;
}

static void gst_qz_demux_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    DemuxState* d = GST_QZ_DEMUX(object)->state;
    switch (id) {
        case PROP_PROBLEMS: g_value_set_uint64(value, d->problems); break;
        case PROP_LOST_PACKETS: g_value_set_uint64(value, d->lostPackets); break;
        case PROP_RESTARTS: g_value_set_uint64(value, d->restarts); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

static void gst_qz_demux_finalize(GObject* object) {
    gst_qz_demux_cancel_release(GST_QZ_DEMUX(object));
    delete GST_QZ_DEMUX(object)->state;
    G_OBJECT_CLASS(gst_qz_demux_parent_class)->finalize(object);
}

static void gst_qz_demux_class_init(GstQzDemuxClass* klass) {
    GObjectClass* gobject = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gobject->get_property = gst_qz_demux_get_property;
    gobject->finalize = gst_qz_demux_finalize;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        gobject, PROP_PROBLEMS,
        g_param_spec_uint64("problems", "Problems",
                            "Damaged places the reader found and skipped (Sh number gaps "
                            "included)",
                            0, G_MAXUINT64, 0, flags));
    g_object_class_install_property(
        gobject, PROP_LOST_PACKETS,
        g_param_spec_uint64("lost-packets", "Lost packets",
                            "Packets missing by their numbers: Sh video packets, TOLV video and "
                            "audio frames (Sh audio and New packets carry no number, so their "
                            "loss cannot be counted); as qzdump's loss line counts them",
                            0, G_MAXUINT64, 0, flags));
    g_object_class_install_property(
        gobject, PROP_RESTARTS,
        g_param_spec_uint64("restarts", "Restarts",
                            "Times the packet numbers began again (a sender that restarted, or "
                            "another that cut in) or went back to an earlier run: never counted "
                            "as lost packets",
                            0, G_MAXUINT64, 0, flags));

    element->change_state = gst_qz_demux_change_state;
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &demuxVideoTemplate);
    gst_element_class_add_static_pad_template(element, &demuxAudioTemplate);
    gst_element_class_set_static_metadata(
        element, "TOLV, New and Sh demuxer", "Codec/Demuxer",
        "Reads TOLV, New and Sh streams into H.264 or H.265 video and A-law, mu-law or AAC audio",
        "qzstream developers");
}

static void gst_qz_demux_init(GstQzDemux* self) {
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sinkpad, gst_qz_demux_chain);
    gst_pad_set_event_function(self->sinkpad, gst_qz_demux_sink_event);
    gst_pad_set_activate_function(self->sinkpad, gst_qz_demux_sink_activate);
    gst_pad_set_activatemode_function(self->sinkpad, gst_qz_demux_sink_activate_mode);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
    self->state = new DemuxState(GST_ELEMENT(self), gst_qz_demux_src_query, gst_qz_demux_src_event);
}

namespace qzgst {

gboolean RegisterQzDemux(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(qzdemux_debug, "qzdemux", 0, "TOLV, New and Sh demuxer");
    // The primary rank lets decodebin and its like choose this element by themselves when the
    // typefinder reports matching caps.
    return gst_element_register(plugin, "qzdemux", GST_RANK_PRIMARY, gst_qz_demux_get_type());
}

}  // namespace qzgst
