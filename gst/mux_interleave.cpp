// The order qzmux packs in: the queued buffer with the lowest running time
// (decode time first) of its two pads, video first on a tie.
#include "mux_element.h"

namespace qzgst {

// The running time of t; times before the segment (a decode time ahead of
// its presentation time, with B-frames) count as its start, as in flvmux.
GstClockTime RunningTime(const GstSegment& segment, GstClockTime t) {
    if (!GST_CLOCK_TIME_IS_VALID(t)) {
        return GST_CLOCK_TIME_NONE;
    }
    if (t < segment.start) {
        t = segment.start;
    }
    return gst_segment_to_running_time(&segment, GST_FORMAT_TIME, t);
}

// The pad whose queued buffer has the lowest running time (a reference), or
// null when a pad that is not at its end has nothing queued yet (unless the
// aggregator timed out, live).
GstQzMuxPad* FindBestPad(GstAggregator* agg, GstClockTime* best, gboolean timeout) {
    GstQzMuxPad* chosen = nullptr;
    *best = GST_CLOCK_TIME_NONE;
    GST_OBJECT_LOCK(agg);
    for (GList* l = GST_ELEMENT(agg)->sinkpads; l != nullptr; l = l->next) {
        GstAggregatorPad* pad = GST_AGGREGATOR_PAD(l->data);
        GstBuffer* buffer = gst_aggregator_pad_peek_buffer(pad);
        if (buffer == nullptr) {
            if (!timeout && !gst_aggregator_pad_is_eos(pad)) {
                g_clear_pointer(&chosen, gst_object_unref);
                *best = GST_CLOCK_TIME_NONE;
                break;
            }
            continue;
        }
        const GstClockTime t = RunningTime(pad->segment, GST_BUFFER_DTS_OR_PTS(buffer));
        gst_buffer_unref(buffer);
        if (!GST_CLOCK_TIME_IS_VALID(t)) {
            // No time stamp at all: it goes now, whatever waits elsewhere.
            gst_object_replace(reinterpret_cast<GstObject**>(&chosen), GST_OBJECT(pad));
            *best = GST_CLOCK_TIME_NONE;
            break;
        }
        // Video goes first on a tie, whichever pad was requested first.
        const bool video = GST_QZ_MUX_PAD(pad)->stream == Stream::Video;
        if (chosen == nullptr || t < *best || (t == *best && video)) {
            gst_object_replace(reinterpret_cast<GstObject**>(&chosen), GST_OBJECT(pad));
            *best = t;
        }
    }
    GST_OBJECT_UNLOCK(agg);
    return chosen;
}

GstQzMuxPad* NextReady(GstAggregator* agg, GstClockTime* best, bool* held) {
    GstQzMuxPad* chosen = nullptr;
    *best = GST_CLOCK_TIME_NONE;
    *held = false;
    bool ready = true;
    GST_OBJECT_LOCK(agg);
    for (GList* l = GST_ELEMENT(agg)->sinkpads; l != nullptr && ready; l = l->next) {
        GstAggregatorPad* pad = GST_AGGREGATOR_PAD(l->data);
        GstQzMuxPad* own = GST_QZ_MUX_PAD(pad);
        // What is in the aggregator's queue goes before what the pad keeps.
        GstBuffer* queued = gst_aggregator_pad_peek_buffer(pad);
        auto* first = queued == nullptr && own->queuedBuffers == 0
                          ? static_cast<GstBuffer*>(g_queue_peek_head(&own->held))
                          : nullptr;
        GstBuffer* buffer = first != nullptr ? first : queued;
        if (buffer == nullptr) {
            // A buffer handed to the aggregator's queue may not show yet.
            ready =
                own->queuedBuffers == 0 && own->held.length == 0 && gst_aggregator_pad_is_eos(pad);
            continue;
        }
        const GstClockTime t = RunningTime(pad->segment, GST_BUFFER_DTS_OR_PTS(buffer));
        if (queued != nullptr) {
            gst_buffer_unref(queued);
        }
        if (!GST_CLOCK_TIME_IS_VALID(t)) {
            // No time stamp at all: it goes now (only queued buffers have none).
            gst_object_replace(reinterpret_cast<GstObject**>(&chosen), GST_OBJECT(pad));
            *best = GST_CLOCK_TIME_NONE;
            *held = first != nullptr;
            break;
        }
        // As FindBestPad chooses: the lowest time, video first on a tie.
        const bool video = own->stream == Stream::Video;
        if (chosen == nullptr || t < *best ||
            (t == *best && video && chosen->stream != Stream::Video)) {
            gst_object_replace(reinterpret_cast<GstObject**>(&chosen), GST_OBJECT(pad));
            *best = t;
            *held = first != nullptr;
        }
    }
    GST_OBJECT_UNLOCK(agg);
    if (!ready) {
        g_clear_pointer(&chosen, gst_object_unref);
    }
    return chosen;
}

void CountQueued(GstAggregator* agg, GstQzMuxPad* pad, int change) {
    GST_OBJECT_LOCK(agg);
    if (change > 0) {
        ++pad->queuedBuffers;
    } else if (pad->queuedBuffers != 0) {
        --pad->queuedBuffers;
    }
    GST_OBJECT_UNLOCK(agg);
}

bool AllPadsEos(GstAggregator* agg) {
    bool eos = true;
    GST_OBJECT_LOCK(agg);
    for (GList* l = GST_ELEMENT(agg)->sinkpads; l != nullptr; l = l->next) {
        eos = eos && gst_aggregator_pad_is_eos(GST_AGGREGATOR_PAD(l->data));
    }
    GST_OBJECT_UNLOCK(agg);
    return eos;
}

}  // namespace qzgst
