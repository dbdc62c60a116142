// The muxer element: a GstAggregator, as flvmux is, with two request pads
// (one video, one audio) and the properties; each aggregate call packs the
// queued buffer that goes next (mux_interleave.cpp) with one coder
// (mux_packing.cpp), from what the pad's caps say (mux_caps.cpp). Without a
// live source the sink pads' threads pack too (gst_qz_mux_pad_chain).
#include "qzmux.h"

#include "media/calendar.h"
#include "media_caps.h"
#include "mux_element.h"

/**
 * SECTION:element-qzmux
 * @title: qzmux
 * @see_also: qzdemux
 *
 * qzmux packs H.264 or H.265 video (byte-stream, one access unit a buffer)
 * and A-law, mu-law or AAC (ADTS) audio into a TOLV, New or Sh stream, one
 * packet per frame (Sh video in numbered 1040-byte packets), through the
 * qzstream library. Each frame's time comes from start-time (or the wall
 * clock) plus its running time. A Sh stream ends in filler data and an
 * end-of-stream unit that complete its last chunk; send EOS (gst-launch-1.0
 * -e) so that it is written.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 -e videotestsrc num-buffers=250 ! x264enc ! h264parse ! \
 *     qzmux name=mux format=sh start-time="2026-12-22 16:30:00" ! filesink location=test.sh \
 *     audiotestsrc num-buffers=125 ! audioconvert ! audioresample ! \
 *     audio/x-raw,rate=8000,channels=1 ! alawenc ! mux.
 * ]| records ten seconds of a test picture and tone as Sh.
 */

GST_DEBUG_CATEGORY(qzmux_debug);
#define GST_CAT_DEFAULT qzmux_debug

using qzgst::Coding;
using qzgst::Stream;
using qzmedia::Format;

struct GstQzMuxPadClass {
    GstAggregatorPadClass parent_class;
};

G_DEFINE_TYPE(GstQzMuxPad, gst_qz_mux_pad, GST_TYPE_AGGREGATOR_PAD)

// The aggregator's chain function, which queues a buffer for its thread.
static GstPadChainFunction aggregator_chain = nullptr;

static void DropHeld(GstQzMuxPad* pad);

static void gst_qz_mux_pad_finalize(GObject* object) {
    DropHeld(GST_QZ_MUX_PAD(object));
    G_OBJECT_CLASS(gst_qz_mux_pad_parent_class)->finalize(object);
}

static void gst_qz_mux_pad_class_init(GstQzMuxPadClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = gst_qz_mux_pad_finalize;
}

static void gst_qz_mux_pad_init(GstQzMuxPad* pad) {
    g_queue_init(&pad->held);
}

enum {
    PROP_0,
    PROP_FORMAT,
    PROP_START_TIME,
    PROP_ALLOW_TRUNCATED_FIELDS,
    PROP_MAX_BUFFER_SIZE,
    PROP_SH_DATAGRAMS,
};

struct GstQzMuxClass {
    GstAggregatorClass parent_class;
};

G_DEFINE_TYPE(GstQzMux, gst_qz_mux, GST_TYPE_AGGREGATOR)

static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS(QZGST_VIDEO_CAPS));

// The A-law and mu-law rate range is wider than the list of rates that have a code, so matching
// this template does not yet mean that a rate can be carried.
static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("audio/x-alaw, rate=(int)[1, 65535], channels=(int)1; "
                    "audio/x-mulaw, rate=(int)[1, 65535], channels=(int)1; " QZGST_AAC_CAPS));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(QZGST_STREAM_MEDIA_TYPE ", format=(string){tolv,new,sh}"));

namespace qzgst {

GType FormatEnumType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {static_cast<gint>(qzmedia::Format::Tolv), "TOLV: one checksummed packet per frame",
             "tolv"},
            {static_cast<gint>(qzmedia::Format::New), "New: one start-code packet per frame",
             "new"},
            {static_cast<gint>(qzmedia::Format::Sh), "Sh: video in numbered 1040-byte packets",
             "sh"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("GstQzStreamFormat", values));
    }
    return type;
}

}  // namespace qzgst

using namespace qzgst;

// Without a live source the aggregator waits for a buffer on every pad and
// packs the earliest. A pad's thread does the same instead of handing its
// buffer to the aggregator's thread (as a collect-pads muxer does): it packs
// what can go, its own buffer or those waiting on the other pad, and keeps a
// buffer that cannot go yet, so that it goes on without waiting. Handed to
// the aggregator's queue, each buffer woke the aggregator's thread and, the
// queue holding one, made the pad's thread wait for it to be taken. What is
// packed and in which order stay the same: a buffer kept goes to the
// aggregator's queue before anything else on its pad does (an event, a
// query, a buffer that must be queued), the aggregator's thread packs on
// past them where no pad's thread may come back to (ShowKept), and a live
// pipeline, whose aggregator also times out on late pads, queues every
// buffer.
// A pad's thread goes on past at most this much of its own stream (as a
// queue holds 1 s by default), then waits as the aggregator's queue makes it.
constexpr GstClockTime kMaxHeldSpan = GST_SECOND;
constexpr guint kMaxHeld = 256;

// Hands a buffer to the aggregator's queue, counted (NextReady).
static GstFlowReturn QueueBuffer(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    CountQueued(GST_AGGREGATOR(parent), GST_QZ_MUX_PAD(pad), +1);
    // A buffer refused (flushing, an error) may stay counted: its pad only
    // queues until the next start.
    return aggregator_chain(pad, parent, buffer);
}

// Packs, from whichever thread calls it (the pack lock held), every buffer
// that can go: kept or queued on any pad.
static GstFlowReturn PackReady(GstQzMux* mux) {
    GstFlowReturn ret = mux->heldFlow;
    while (ret == GST_FLOW_OK && mux->coder != nullptr && g_atomic_int_get(&mux->flushed) == 0 &&
           g_atomic_int_get(&mux->packFromPads) != 0) {
        GstClockTime dts;
        bool held = false;
        GstQzMuxPad* next = NextReady(GST_AGGREGATOR(mux), &dts, &held);
        if (next == nullptr) {
            break;
        }
        GstBuffer* buffer = nullptr;
        if (held) {
            buffer = static_cast<GstBuffer*>(g_queue_pop_head(&next->held));
        } else if (next->coding != Coding::None) {  // else the aggregator says so
            buffer = gst_aggregator_pad_pop_buffer(GST_AGGREGATOR_PAD(next));
            if (buffer != nullptr) {
                CountQueued(GST_AGGREGATOR(mux), next, -1);
            }
        }
        if (buffer == nullptr) {
            gst_object_unref(next);
            break;
        }
        ret = Pack(mux, next, buffer, dts);
        gst_buffer_unref(buffer);
        gst_object_unref(next);
    }
    // Kept for the pads' threads: the packing may have been another's.
    mux->heldFlow = ret;
    return ret;
}

// Hands the pad's kept buffers to the aggregator's queue, in order, before
// anything else of the pad goes there.
static GstFlowReturn HandOver(GstQzMux* mux, GstQzMuxPad* pad) {
    if (g_atomic_int_get(&mux->packFromPads) == 0) {
        // Nothing kept (or a flush since start, whose end drops what was).
        return GST_FLOW_OK;
    }
    g_mutex_lock(&mux->packLock);
    GQueue held = pad->held;
    g_queue_init(&pad->held);
    GST_OBJECT_LOCK(mux);
    pad->queuedBuffers += held.length;  // so that nothing behind them goes first
    GST_OBJECT_UNLOCK(mux);
    g_mutex_unlock(&mux->packLock);
    GstFlowReturn ret = GST_FLOW_OK;
    while (GstBuffer* b = static_cast<GstBuffer*>(g_queue_pop_head(&held))) {
        if (ret != GST_FLOW_OK) {
            gst_buffer_unref(b);
            continue;
        }
        ret = aggregator_chain(GST_PAD(pad), GST_OBJECT(mux), b);
        if (ret == GST_FLOW_OK) {
            // It may go now (or let a buffer kept on the other pad go): the
            // next waits for it to be taken, and the other pad's thread may
            // be waiting upstream for this one's.
            g_mutex_lock(&mux->packLock);
            ret = PackReady(mux);
            g_mutex_unlock(&mux->packLock);
        }
    }
    return ret;
}

// The aggregator's thread takes a queued buffer only once every pad shows
// one, and it is the one to take those queued behind an event: no pad's
// thread sees them before it has let go of the event, and none may come back
// to look. So that it goes on, each pad that keeps buffers and has nothing
// queued hands it the first (from the aggregator's thread; the queue is
// empty, so the aggregator takes it at once), and it packs on from there
// (gst_qz_mux_aggregate_locked).
static void ShowKept(GstQzMux* mux) {
    if (g_atomic_int_get(&mux->packFromPads) == 0 || g_atomic_int_get(&mux->flushed) != 0) {
        return;
    }
    GST_OBJECT_LOCK(mux);
    GList* pads = g_list_copy_deep(
        GST_ELEMENT(mux)->sinkpads,
        [](gconstpointer pad, gpointer) -> gpointer {
            return gst_object_ref(const_cast<gpointer>(pad));
        },
        nullptr);
    GST_OBJECT_UNLOCK(mux);
    for (GList* l = pads; l != nullptr; l = l->next) {
        GstQzMuxPad* pad = GST_QZ_MUX_PAD(l->data);
        GST_OBJECT_LOCK(mux);
        const bool show = pad->held.length != 0 && pad->queuedBuffers == 0 &&
                          !gst_aggregator_pad_has_buffer(GST_AGGREGATOR_PAD(pad));
        if (show) {
            ++pad->queuedBuffers;
        }
        GST_OBJECT_UNLOCK(mux);
        if (show) {
            aggregator_chain(GST_PAD(pad), GST_OBJECT(mux),
                             static_cast<GstBuffer*>(g_queue_pop_head(&pad->held)));
        }
    }
    g_list_free_full(pads, gst_object_unref);
}

static void DropHeld(GstQzMuxPad* pad) {
    g_queue_clear_full(&pad->held, reinterpret_cast<GDestroyNotify>(gst_buffer_unref));
}

static GstFlowReturn gst_qz_mux_pad_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    GstQzMux* mux = GST_QZ_MUX(parent);
    GstQzMuxPad* own = GST_QZ_MUX_PAD(pad);
    if (g_atomic_int_get(&mux->packFromPads) == 0 || GST_PAD_IS_FLUSHING(pad)) {
        return QueueBuffer(pad, parent, buffer);
    }
    g_mutex_lock(&mux->packLock);
    GST_OBJECT_LOCK(mux);
    // Kept only behind nothing in the aggregator's queue, with the pad's caps
    // and segment in effect, with a time to go by.
    bool keep = own->pendingEvents == 0 && own->queuedBuffers == 0 && own->coding != Coding::None &&
                own->held.length < kMaxHeld;
    if (keep) {
        const GstSegment& segment = GST_AGGREGATOR_PAD(own)->segment;
        const GstClockTime t = RunningTime(segment, GST_BUFFER_DTS_OR_PTS(buffer));
        auto* first = static_cast<GstBuffer*>(g_queue_peek_head(&own->held));
        const GstClockTime since =
            first != nullptr ? RunningTime(segment, GST_BUFFER_DTS_OR_PTS(first)) : t;
        keep = GST_CLOCK_TIME_IS_VALID(t) && t < since + kMaxHeldSpan;
    }
    GST_OBJECT_UNLOCK(mux);
    if (keep) {
        g_queue_push_tail(&own->held, buffer);
        const GstFlowReturn ret = PackReady(mux);
        g_mutex_unlock(&mux->packLock);
        return ret;
    }
    g_mutex_unlock(&mux->packLock);
    GstFlowReturn ret = HandOver(mux, own);
    if (ret != GST_FLOW_OK) {
        gst_buffer_unref(buffer);
        return ret;
    }
    ret = QueueBuffer(pad, parent, buffer);
    if (ret == GST_FLOW_OK) {
        // It may go now, or let a kept buffer of the other pad go.
        g_mutex_lock(&mux->packLock);
        ret = PackReady(mux);
        g_mutex_unlock(&mux->packLock);
    }
    return ret;
}

static GstAggregatorPad* gst_qz_mux_create_new_pad(GstAggregator* agg, GstPadTemplate* templ,
                                                   const gchar*, const GstCaps*) {
    const bool video = g_str_equal(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ), "video");
    const gchar* name = video ? "video" : "audio";
    GST_OBJECT_LOCK(agg);
    bool taken = false;
    for (GList* l = GST_ELEMENT(agg)->sinkpads; l != nullptr; l = l->next) {
        taken = taken || g_str_equal(GST_PAD_NAME(l->data), name);
    }
    GST_OBJECT_UNLOCK(agg);
    if (taken) {
        GST_WARNING_OBJECT(agg, "there is a %s pad already: the formats carry one of each", name);
        return nullptr;
    }
    GstQzMuxPad* pad =
        GST_QZ_MUX_PAD(g_object_new(gst_qz_mux_pad_get_type(), "name", name, "direction",
                                    GST_PAD_SINK, "template", templ, nullptr));
    pad->stream = video ? Stream::Video : Stream::Audio;
    pad->coding = Coding::None;
    pad->pendingEvents = 0;
    pad->queuedBuffers = 0;
    aggregator_chain = GST_PAD_CHAINFUNC(pad);
    gst_pad_set_chain_function(GST_PAD(pad), gst_qz_mux_pad_chain);
    return GST_AGGREGATOR_PAD(pad);
}

// GstAggregator makes the pad (create_new_pad above) and adds it to the
// element after its own lock is let go: two requests at once would both find
// no pad of their stream and both make one.
static GstPad* gst_qz_mux_request_new_pad(GstElement* element, GstPadTemplate* templ,
                                          const gchar* name, const GstCaps* caps) {
    GstQzMux* mux = GST_QZ_MUX(element);
    g_mutex_lock(&mux->padLock);
    GstPad* pad =
        GST_ELEMENT_CLASS(gst_qz_mux_parent_class)->request_new_pad(element, templ, name, caps);
    g_mutex_unlock(&mux->padLock);
    return pad;
}

// A serialized event the aggregator queued (sink_event_pre_queue) and now
// hands on in stream order.
static bool Queued(GstEvent* event) {
    return GST_EVENT_IS_SERIALIZED(event) && GST_EVENT_TYPE(event) != GST_EVENT_FLUSH_STOP;
}

static gboolean gst_qz_mux_sink_event(GstAggregator* agg, GstAggregatorPad* pad, GstEvent* event) {
    const bool queued = Queued(event);
    const bool flushStop = GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP;
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_START) {
        // The aggregator drops what is queued, uncounted: until the next
        // start every buffer is queued, as it always was.
        GstQzMux* mux = GST_QZ_MUX(agg);
        g_atomic_int_set(&mux->flushed, 1);  // not the pack lock: a push it holds may wait
        g_atomic_int_set(&mux->packFromPads, 0);
    }
    gboolean ret = TRUE;
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        if (!SetCaps(GST_QZ_MUX(agg), GST_QZ_MUX_PAD(pad), caps)) {
            gst_event_unref(event);
            ret = FALSE;
        }
    }
    if (ret) {
        ret = GST_AGGREGATOR_CLASS(gst_qz_mux_parent_class)->sink_event(agg, pad, event);
    }
    GstQzMux* mux = GST_QZ_MUX(agg);
    if (queued) {
        // Handled, caps and segment on the pad: its next buffer may go at once.
        GST_OBJECT_LOCK(agg);
        GstQzMuxPad* own = GST_QZ_MUX_PAD(pad);
        own->pendingEvents -= own->pendingEvents != 0 ? 1 : 0;
        GST_OBJECT_UNLOCK(agg);
        // An end may let a kept buffer go, whose pad's thread may be waiting
        // upstream for a buffer that cannot come before it goes.
        g_mutex_lock(&mux->packLock);
        PackReady(mux);
        ShowKept(mux);
        g_mutex_unlock(&mux->packLock);
    } else if (flushStop) {
        g_mutex_lock(&mux->packLock);
        DropHeld(GST_QZ_MUX_PAD(pad));  // kept before the flush
        g_mutex_unlock(&mux->packLock);
    }
    return ret;
}

static GstFlowReturn gst_qz_mux_sink_event_pre_queue(GstAggregator* agg, GstAggregatorPad* pad,
                                                     GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        if (!CheckCaps(GST_QZ_MUX(agg), GST_QZ_MUX_PAD(pad), caps)) {
            gst_event_unref(event);
            return GST_FLOW_NOT_NEGOTIATED;
        }
    }
    const bool queued = Queued(event);
    if (queued) {
        // The buffers kept on the pad go before it.
        const GstFlowReturn handed = HandOver(GST_QZ_MUX(agg), GST_QZ_MUX_PAD(pad));
        if (handed != GST_FLOW_OK) {
            gst_event_unref(event);
            return handed;
        }
        // Counted before it is queued, so that no buffer after it is packed
        // from the pad's thread before the aggregator has handled it.
        GST_OBJECT_LOCK(agg);
        ++GST_QZ_MUX_PAD(pad)->pendingEvents;
        GST_OBJECT_UNLOCK(agg);
    }
    const GstFlowReturn ret =
        GST_AGGREGATOR_CLASS(gst_qz_mux_parent_class)->sink_event_pre_queue(agg, pad, event);
    if (queued && ret != GST_FLOW_OK) {
        GST_OBJECT_LOCK(agg);  // refused: it will not come
        --GST_QZ_MUX_PAD(pad)->pendingEvents;
        GST_OBJECT_UNLOCK(agg);
    }
    return ret;
}

// A serialized query (a drain, an allocation) waits for the buffers before
// it: those kept on the pad go to the aggregator's queue first.
static gboolean gst_qz_mux_sink_query_pre_queue(GstAggregator* agg, GstAggregatorPad* pad,
                                                GstQuery* query) {
    if (GST_QUERY_IS_SERIALIZED(query) &&
        HandOver(GST_QZ_MUX(agg), GST_QZ_MUX_PAD(pad)) != GST_FLOW_OK) {
        return FALSE;
    }
    return GST_AGGREGATOR_CLASS(gst_qz_mux_parent_class)->sink_query_pre_queue(agg, pad, query);
}

static GstFlowReturn gst_qz_mux_aggregate_locked(GstAggregator* agg, gboolean timeout);

static GstFlowReturn gst_qz_mux_aggregate(GstAggregator* agg, gboolean timeout) {
    GstQzMux* mux = GST_QZ_MUX(agg);
    // No latency: no live source (asked before the lock: it may query upstream).
    const bool live = GST_CLOCK_TIME_IS_VALID(gst_aggregator_get_latency(agg));
    g_mutex_lock(&mux->packLock);
    const GstFlowReturn ret = gst_qz_mux_aggregate_locked(agg, timeout);
    if (!live && mux->coder != nullptr && g_atomic_int_get(&mux->flushed) == 0) {
        g_atomic_int_set(&mux->packFromPads, 1);
    }
    g_mutex_unlock(&mux->packLock);
    return ret;
}

static GstFlowReturn gst_qz_mux_aggregate_locked(GstAggregator* agg, gboolean timeout) {
    GstQzMux* mux = GST_QZ_MUX(agg);
    if (!EnsureStarted(mux)) {
        return GST_FLOW_ERROR;
    }
    GstClockTime dts;
    GstQzMuxPad* best = FindBestPad(agg, &dts, timeout);
    if (best == nullptr) {
        if (AllPadsEos(agg)) {
            const GstFlowReturn ret = FinishSh(mux);
            return ret == GST_FLOW_OK ? GST_FLOW_EOS : ret;
        }
        return GST_AGGREGATOR_FLOW_NEED_DATA;
    }
    GstBuffer* buffer = gst_aggregator_pad_pop_buffer(GST_AGGREGATOR_PAD(best));
    GstFlowReturn ret = GST_AGGREGATOR_FLOW_NEED_DATA;  // a flush took it meanwhile
    if (buffer != nullptr) {
        CountQueued(agg, best, -1);
        if (best->coding == Coding::None) {
            GST_ELEMENT_ERROR(mux, CORE, NEGOTIATION,
                              ("%s: a buffer came before caps", GST_PAD_NAME(best)), (nullptr));
            ret = GST_FLOW_NOT_NEGOTIATED;
        } else {
            ret = Pack(mux, best, buffer, dts);
        }
        gst_buffer_unref(buffer);
    }
    gst_object_unref(best);
    if (ret == GST_FLOW_OK) {
        // What the pads' threads kept may go now, and no pad's thread may
        // come back to pack it (ShowKept).
        ret = PackReady(mux);
        ShowKept(mux);
    }
    return ret;
}

// Uses the same choice as aggregate, but pops nothing and only releases the pad. The time is
// returned even when no pad was found, so it depends on FindBestPad setting it in that case too.
static GstClockTime gst_qz_mux_get_next_time(GstAggregator* agg) {
    GstClockTime t;
    GstQzMuxPad* best = FindBestPad(agg, &t, TRUE);
    if (best != nullptr) {
        gst_object_unref(best);
    }
    return t;
}

// No data flows at a start or a stop: what each pad kept or counted is let go.
static void ResetPads(GstQzMux* mux) {
    GST_OBJECT_LOCK(mux);
    for (GList* l = GST_ELEMENT(mux)->sinkpads; l != nullptr; l = l->next) {
        GstQzMuxPad* pad = GST_QZ_MUX_PAD(l->data);
        DropHeld(pad);
        pad->pendingEvents = 0;
        pad->queuedBuffers = 0;
    }
    GST_OBJECT_UNLOCK(mux);
    mux->heldFlow = GST_FLOW_OK;
}

static gboolean gst_qz_mux_start(GstAggregator* agg) {
    GstQzMux* mux = GST_QZ_MUX(agg);
    g_mutex_lock(&mux->packLock);
    g_atomic_int_set(&mux->packFromPads, 0);
    g_atomic_int_set(&mux->flushed, 0);
    ResetStreaming(mux);
    ResetPads(mux);
    g_mutex_unlock(&mux->packLock);
    return TRUE;
}

static gboolean gst_qz_mux_stop(GstAggregator* agg) {
    GstQzMux* mux = GST_QZ_MUX(agg);
    g_mutex_lock(&mux->packLock);
    g_atomic_int_set(&mux->packFromPads, 0);
    ResetStreaming(mux);
    ResetPads(mux);
    g_mutex_unlock(&mux->packLock);
    return TRUE;
}

static void gst_qz_mux_set_property(GObject* object, guint id, const GValue* value,
                                    GParamSpec* pspec) {
    GstQzMux* mux = GST_QZ_MUX(object);
    GST_OBJECT_LOCK(mux);
    switch (id) {
        case PROP_FORMAT:
            mux->format = static_cast<qzmedia::Format>(g_value_get_enum(value));
            break;
        case PROP_START_TIME: {
            // A bad time is refused and the property kept as it was: a
            // recording silently stamped with the wall clock instead would
            // only show it when played back.
            const gchar* text = g_value_get_string(value);
            int64_t seconds;
            if (text != nullptr && *text != '\0' && !qzmedia::ParseDateTime(text, seconds)) {
                g_warning(
                    "qzmux: start-time \"%s\" is not YYYY-MM-DD HH:MM:SS between 2000 and "
                    "2063: it is refused, and start-time stays %s",
                    text, mux->startTime != nullptr ? mux->startTime : "empty (the wall clock)");
                break;
            }
            g_free(mux->startTime);
            mux->startTime = text != nullptr && *text != '\0' ? g_strdup(text) : nullptr;
            break;
        }
        case PROP_ALLOW_TRUNCATED_FIELDS: mux->allowTruncated = g_value_get_boolean(value); break;
        case PROP_MAX_BUFFER_SIZE: mux->maxBufferSize = g_value_get_uint(value); break;
        case PROP_SH_DATAGRAMS: mux->shDatagrams = g_value_get_boolean(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(mux);
}

static void gst_qz_mux_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstQzMux* mux = GST_QZ_MUX(object);
    GST_OBJECT_LOCK(mux);
    switch (id) {
        case PROP_FORMAT: g_value_set_enum(value, static_cast<gint>(mux->format)); break;
        case PROP_START_TIME: g_value_set_string(value, mux->startTime); break;
        case PROP_ALLOW_TRUNCATED_FIELDS: g_value_set_boolean(value, mux->allowTruncated); break;
        case PROP_MAX_BUFFER_SIZE: g_value_set_uint(value, mux->maxBufferSize); break;
        case PROP_SH_DATAGRAMS: g_value_set_boolean(value, mux->shDatagrams); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(mux);
}

static void gst_qz_mux_finalize(GObject* object) {
    GstQzMux* mux = GST_QZ_MUX(object);
    ResetStreaming(mux);
    g_free(mux->startTime);
    g_mutex_clear(&mux->padLock);
    g_mutex_clear(&mux->packLock);
    G_OBJECT_CLASS(gst_qz_mux_parent_class)->finalize(object);
}

static void gst_qz_mux_class_init(GstQzMuxClass* klass) {
    GObjectClass* gobject = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstAggregatorClass* aggregator = GST_AGGREGATOR_CLASS(klass);

    gobject->set_property = gst_qz_mux_set_property;
    gobject->get_property = gst_qz_mux_get_property;
    gobject->finalize = gst_qz_mux_finalize;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        gobject, PROP_FORMAT,
        g_param_spec_enum("format", "Format", "The stream format to write", FormatEnumType(),
                          static_cast<gint>(qzmedia::Format::Tolv), flags));
    g_object_class_install_property(
        gobject, PROP_START_TIME,
        g_param_spec_string("start-time", "Start time",
                            "The frame time of running time 0, \"YYYY-MM-DD HH:MM:SS\" "
                            "(2000 to 2063); empty: the local wall clock when the first "
                            "buffer arrives, less its running time",
                            nullptr, flags));
    g_object_class_install_property(
        gobject, PROP_ALLOW_TRUNCATED_FIELDS,
        g_param_spec_boolean("allow-truncated-fields", "Allow truncated fields",
                             "Pack a picture size, frame rate or sample rate the format cannot "
                             "hold as its fields carry it, instead of refusing the caps",
                             FALSE, flags));
    g_object_class_install_property(
        gobject, PROP_MAX_BUFFER_SIZE,
        g_param_spec_uint("max-buffer-size", "Maximum buffer size",
                          "Cut the stream into buffers of at most this many bytes (0: one "
                          "buffer per packet), so TOLV and New fit UDP datagrams; Sh video is "
                          "one 1040-byte packet a buffer whatever this says, unless "
                          "sh-datagrams is false",
                          0, G_MAXINT32, 0, flags));
    // Each buffer costs GStreamer about as much as packing a 1040-byte
    // packet: a file needs no packet boundaries, a datagram sink does.
    g_object_class_install_property(
        gobject, PROP_SH_DATAGRAMS,
        g_param_spec_boolean("sh-datagrams", "Sh datagrams",
                             "Push Sh video as one 1040-byte packet a buffer, a datagram each "
                             "for udpsink; false: all the packets one frame completes in one "
                             "buffer (cut by max-buffer-size), for files and pipes",
                             TRUE, flags));

    gst_element_class_add_static_pad_template_with_gtype(element, &video_template,
                                                         gst_qz_mux_pad_get_type());
    gst_element_class_add_static_pad_template_with_gtype(element, &audio_template,
                                                         gst_qz_mux_pad_get_type());
    gst_element_class_add_static_pad_template_with_gtype(element, &src_template,
                                                         GST_TYPE_AGGREGATOR_PAD);
    gst_element_class_set_static_metadata(
        element, "TOLV, New and Sh muxer", "Codec/Muxer",
        "Packs H.264 or H.265 video and A-law, mu-law or AAC audio into TOLV, New or Sh packets",
        "qzstream developers");

    element->request_new_pad = gst_qz_mux_request_new_pad;
    aggregator->create_new_pad = gst_qz_mux_create_new_pad;
    aggregator->sink_event_pre_queue = gst_qz_mux_sink_event_pre_queue;
    aggregator->sink_event = gst_qz_mux_sink_event;
    aggregator->sink_query_pre_queue = gst_qz_mux_sink_query_pre_queue;
    aggregator->aggregate = gst_qz_mux_aggregate;
    aggregator->get_next_time = gst_qz_mux_get_next_time;
    aggregator->start = gst_qz_mux_start;
    aggregator->stop = gst_qz_mux_stop;
    aggregator->negotiate = nullptr;  // the source caps are set when the coder is made

    gst_type_mark_as_plugin_api(gst_qz_mux_pad_get_type(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(FormatEnumType(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_qz_mux_init(GstQzMux* mux) {
    mux->format = qzmedia::Format::Tolv;
    mux->startTime = nullptr;
    mux->allowTruncated = FALSE;
    mux->maxBufferSize = 0;
    mux->shDatagrams = TRUE;
    g_mutex_init(&mux->padLock);
    mux->coder = nullptr;
    mux->joined = nullptr;
    g_mutex_init(&mux->packLock);
    mux->packFromPads = 0;
    mux->heldFlow = GST_FLOW_OK;
    g_atomic_int_set(&mux->flushed, 0);
    ResetStreaming(mux);
}

namespace qzgst {

// The debug category has to be initialised before the element logs to it. Primary rank lets
// autopluggers choose this muxer by its caps.
gboolean RegisterQzMux(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(qzmux_debug, "qzmux", 0, "TOLV, New and Sh muxer");
    return gst_element_register(plugin, "qzmux", GST_RANK_PRIMARY, gst_qz_mux_get_type());
}

}  // namespace qzgst
