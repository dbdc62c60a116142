// What qzmux's parts share: the element and its sink pads as structures,
// and the jobs the element glue (qzmux.cpp) calls on: choosing the next
// buffer (mux_interleave.cpp), reading caps into a pad (mux_caps.cpp), and
// filling the frame record and pushing the packets (mux_packing.cpp).
#pragma once

#include <gst/base/gstaggregator.h>
#include <gst/gst.h>

#include <cstdint>

#include "media/stream_format.h"
#include "qzstream.h"

GST_DEBUG_CATEGORY_EXTERN(qzmux_debug);

namespace qzgst {

enum class Stream { Video, Audio };
enum class Coding { None, H264, H265, ALaw, MuLaw, Aac };

}  // namespace qzgst

// One sink pad: one stream, what its caps say.
struct GstQzMuxPad {
    GstAggregatorPad parent;
    qzgst::Stream stream;
    qzgst::Coding coding;  // None until caps arrive
    uint32_t width, height, fps;
    uint32_t rate;
    uint32_t frames;  // frames taken, so the next frame number is frames + 1
    // Serialized events queued on the pad and not yet handled (the object
    // lock): its caps and segment are not yet the buffers'.
    guint pendingEvents;
    // Buffers handed to the aggregator's queue and not yet taken from it (the
    // object lock): a buffer behind them waits its turn.
    guint queuedBuffers;
    // Buffers taken from the pad's thread that cannot go yet, in order (the
    // pack lock; qzmux.cpp): while it holds some, the pad has nothing in the
    // aggregator's queue.
    GQueue held;
};

#define GST_QZ_MUX_PAD(obj) (reinterpret_cast<GstQzMuxPad*>(obj))

struct GstQzMux {
    GstAggregator parent;

    // Properties (under the object lock).
    qzmedia::Format format;
    gchar* startTime;  // "YYYY-MM-DD HH:MM:SS", or null for the wall clock
    gboolean allowTruncated;
    guint maxBufferSize;
    gboolean shDatagrams;  // Sh video one packet a buffer
    // Held while a pad is requested: looking for the stream's pad and adding
    // the new one are one step.
    GMutex padLock;

    // Streaming state (the aggregator's thread).
    QZ_Coder* coder;
    qzmedia::Format coderFormat;
    gboolean capsSent;
    gboolean haveBase;
    gint64 baseUs;  // the civil time at running time 0, in microseconds
    guint64 shVideoBytes;
    gboolean haveLastVideo;
    QZ_FrameInfo lastVideo;  // the record of the last video frame packed
    GstClockTime lastVideoTime;
    qzgst::Coding videoCoding;
    guint8* joined;  // an input buffer of several memories, joined (mux_packing.cpp)
    gsize joinedRoom;

    // Packing goes one buffer at a time, from the aggregator's thread or
    // from a sink pad's (qzmux.cpp).
    GMutex packLock;
    gint packFromPads;       // atomic: no live source, so a pad's thread may pack
    gint flushed;            // atomic: a flush since start, so pads' threads pack no more
    GstFlowReturn heldFlow;  // the pack lock: what packing from the pads' threads last returned
};

#define GST_QZ_MUX(obj) (reinterpret_cast<GstQzMux*>(obj))

namespace qzgst {

// ---- interleaving (mux_interleave.cpp) ----
GstClockTime RunningTime(const GstSegment& segment, GstClockTime t);
GstQzMuxPad* FindBestPad(GstAggregator* agg, GstClockTime* best, gboolean timeout);
// What FindBestPad would choose if every pad's held buffers (GstQzMuxPad's
// held; the pack lock held) were queued: a pad (a reference, *best its buffer's time, *held
// whether that buffer is the pad's first held one), or null when a pad that
// is not at its end has nothing to show yet.
GstQzMuxPad* NextReady(GstAggregator* agg, GstClockTime* best, bool* held);
// Counts a buffer into (+1) or out of (-1) the pad's queue.
void CountQueued(GstAggregator* agg, GstQzMuxPad* pad, int change);
bool AllPadsEos(GstAggregator* agg);

// ---- caps (mux_caps.cpp) ----
// Caps are checked as they arrive, before they are queued, so that a refusal
// reaches the upstream element at once (its caps event and every later buffer
// fail with not-negotiated) and posts the reason; they take effect on the pad
// in stream order, after the buffers queued before them.
gboolean CheckCaps(GstQzMux* mux, GstQzMuxPad* pad, GstCaps* caps);
gboolean SetCaps(GstQzMux* mux, GstQzMuxPad* pad, GstCaps* caps);

// ---- packing (mux_packing.cpp) ----
void ResetStreaming(GstQzMux* mux);
bool EnsureStarted(GstQzMux* mux);
GstFlowReturn Pack(GstQzMux* mux, GstQzMuxPad* pad, GstBuffer* buffer, GstClockTime dts);
GstFlowReturn FinishSh(GstQzMux* mux);

}  // namespace qzgst
