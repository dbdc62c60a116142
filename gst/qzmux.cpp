// The muxer element. A GstAggregator, as flvmux is: it takes the queued
// buffer with the lowest running time (decode time first) from its two
// request pads and packs it with one coder of the packing library, through
// its three exports only. The record's fields come from the caps and the
// buffer: key frames from DELTA_UNIT, sizes and rates from the caps (refused
// at negotiation when the format cannot hold them, unless told to truncate),
// the frame time from the start time plus the running time.
#include "qzmux.h"

#include <gst/base/gstaggregator.h>

#include <algorithm>
#include <string>

#include "carried_fields.h"
#include "civil_time.h"
#include "common/codecs.h"
#include "common/sh_stream_end.h"
#include "common/stream_format.h"
#include "qzstream.h"

GST_DEBUG_CATEGORY_STATIC(qzmux_debug);
#define GST_CAT_DEFAULT qzmux_debug

namespace qzgst {

namespace {

enum class Stream { Video, Audio };
enum class Coding { None, H264, H265, ALaw, MuLaw, Aac };

}  // namespace

}  // namespace qzgst

using qzgst::Coding;
using qzgst::Stream;
using qztools::Format;

// ---- the sink pad: one stream, what its caps say ----

struct GstQzMuxPad {
    GstAggregatorPad parent;
    Stream stream;
    Coding coding;  // None until caps arrive
    uint32_t width, height, fps;
    uint32_t rate;
    uint32_t frames;  // frames taken, so the next frame number is frames + 1
};

struct GstQzMuxPadClass {
    GstAggregatorPadClass parent_class;
};

G_DEFINE_TYPE(GstQzMuxPad, gst_qz_mux_pad, GST_TYPE_AGGREGATOR_PAD)

static void gst_qz_mux_pad_class_init(GstQzMuxPadClass*) {}

static void gst_qz_mux_pad_init(GstQzMuxPad*) {}

#define GST_QZ_MUX_PAD(obj) (reinterpret_cast<GstQzMuxPad*>(obj))

// ---- the element ----

enum {
    PROP_0,
    PROP_FORMAT,
    PROP_START_TIME,
    PROP_ALLOW_TRUNCATED_FIELDS,
    PROP_MAX_BUFFER_SIZE,
};

struct GstQzMux {
    GstAggregator parent;

    // Properties (under the object lock).
    Format format;
    gchar* startTime;  // "YYYY-MM-DD HH:MM:SS", or null for the wall clock
    gboolean allowTruncated;
    guint maxBufferSize;

    // Streaming state (the aggregator's thread).
    QZ_Coder* coder;
    Format coderFormat;
    gboolean capsSent;
    gboolean haveBase;
    gint64 baseUs;  // the civil time at running time 0, in microseconds
    guint64 shVideoBytes;
    gboolean haveLastVideo;
    QZ_FrameInfo lastVideo;  // the record of the last video frame packed
    GstClockTime lastVideoTime;
    Coding videoCoding;
};

struct GstQzMuxClass {
    GstAggregatorClass parent_class;
};

G_DEFINE_TYPE(GstQzMux, gst_qz_mux, GST_TYPE_AGGREGATOR)

#define GST_QZ_MUX(obj) (reinterpret_cast<GstQzMux*>(obj))

static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; "
                    "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au"));

static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("audio/x-alaw, rate=(int)[1, 65535], channels=(int)1; "
                    "audio/x-mulaw, rate=(int)[1, 65535], channels=(int)1; "
                    "audio/mpeg, mpegversion=(int)4, stream-format=(string)adts"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("application/x-qzstream, format=(string){tolv,new,sh}"));

namespace qzgst {

GType FormatEnumType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {static_cast<gint>(Format::Tolv), "TOLV: one checksummed packet per frame", "tolv"},
            {static_cast<gint>(Format::New), "New: one start-code packet per frame", "new"},
            {static_cast<gint>(Format::Sh), "Sh: video in numbered 1040-byte packets", "sh"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("GstQzStreamFormat", values));
    }
    return type;
}

namespace {

void ResetStreaming(GstQzMux* mux) {
    QZ_DestroyObject(mux->coder);
    mux->coder = nullptr;
    mux->capsSent = FALSE;
    mux->haveBase = FALSE;
    mux->baseUs = 0;
    mux->shVideoBytes = 0;
    mux->haveLastVideo = FALSE;
    mux->lastVideo = QZ_FrameInfo{};
    mux->lastVideoTime = GST_CLOCK_TIME_NONE;
    mux->videoCoding = Coding::None;
}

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

bool AllPadsEos(GstAggregator* agg) {
    bool eos = true;
    GST_OBJECT_LOCK(agg);
    for (GList* l = GST_ELEMENT(agg)->sinkpads; l != nullptr; l = l->next) {
        eos = eos && gst_aggregator_pad_is_eos(GST_AGGREGATOR_PAD(l->data));
    }
    GST_OBJECT_UNLOCK(agg);
    return eos;
}

uint32_t EncodeType(Coding coding) {
    switch (coding) {
        case Coding::H265: return qztools::DefaultVideoCode(qztools::VideoCodec::H265);
        case Coding::ALaw: return qztools::DefaultAudioCode(qztools::AudioCodec::ALaw);
        case Coding::MuLaw: return qztools::DefaultAudioCode(qztools::AudioCodec::ULaw);
        case Coding::Aac: return qztools::DefaultAudioCode(qztools::AudioCodec::Aac);
        default: return qztools::DefaultVideoCode(qztools::VideoCodec::H264);
    }
}

void SetTime(QZ_FrameInfo& f, int64_t seconds) {
    const qztools::DateTime t = DateTimeOfSeconds(seconds);
    f.nYear = static_cast<uint16_t>(t.year);
    f.nMonth = static_cast<uint16_t>(t.month);
    f.nDay = static_cast<uint16_t>(t.day);
    f.nHour = static_cast<uint16_t>(t.hour);
    f.nMinute = static_cast<uint16_t>(t.minute);
    f.nSecond = static_cast<uint16_t>(t.second);
}

// The civil time now, in microseconds: frames are stamped in the local
// time, as a camera's clock shows it.
gint64 NowUs() {
    GDateTime* now = g_date_time_new_now_local();
    const qztools::DateTime t{static_cast<unsigned>(g_date_time_get_year(now)),
                              static_cast<unsigned>(g_date_time_get_month(now)),
                              static_cast<unsigned>(g_date_time_get_day_of_month(now)),
                              static_cast<unsigned>(g_date_time_get_hour(now)),
                              static_cast<unsigned>(g_date_time_get_minute(now)),
                              static_cast<unsigned>(g_date_time_get_second(now))};
    const gint64 us = SecondsOfDateTime(t) * G_USEC_PER_SEC + g_date_time_get_microsecond(now);
    g_date_time_unref(now);
    return us;
}

// Pushes a packet, cut into buffers of at most `piece` bytes (0: whole), with
// the running time of the frame it came from.
GstFlowReturn PushPacket(GstQzMux* mux, const uint8_t* data, size_t len, GstClockTime time,
                         bool key, size_t piece) {
    if (piece == 0 || piece >= len) {
        piece = len;
    }
    GstBufferList* list = gst_buffer_list_new_sized(static_cast<guint>((len + piece - 1) / piece));
    for (size_t at = 0; at < len; at += piece) {
        GstBuffer* b = gst_buffer_new_memdup(data + at, std::min(piece, len - at));
        GST_BUFFER_PTS(b) = GST_BUFFER_DTS(b) = time;
        if (!key || at != 0) {
            GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
        }
        gst_buffer_list_add(list, b);
    }
    GstAggregator* agg = GST_AGGREGATOR(mux);
    if (GST_CLOCK_TIME_IS_VALID(time)) {
        GST_AGGREGATOR_PAD(agg->srcpad)->segment.position = time;
    }
    if (gst_buffer_list_length(list) == 1) {
        GstBuffer* only = gst_buffer_ref(gst_buffer_list_get(list, 0));
        gst_buffer_list_unref(list);
        return gst_aggregator_finish_buffer(agg, only);
    }
    return gst_aggregator_finish_buffer_list(agg, list);
}

size_t PieceSize(GstQzMux* mux, bool shVideo) {
    GST_OBJECT_LOCK(mux);
    size_t piece = mux->maxBufferSize;
    GST_OBJECT_UNLOCK(mux);
    if (shVideo && (piece == 0 || piece > qztools::kShVideoPacketSize)) {
        piece = qztools::kShVideoPacketSize;  // one packet a buffer, so a datagram each
    }
    return piece;
}

bool EnsureStarted(GstQzMux* mux) {
    if (mux->coder != nullptr) {
        return true;
    }
    GST_OBJECT_LOCK(mux);
    const Format format = mux->format;
    GST_OBJECT_UNLOCK(mux);
    QZ_Coder* coder = nullptr;
    const int32_t status = QZ_CreateObject(0, qztools::StreamTypeOf(format), &coder);
    if (status != QZ_OK || coder == nullptr) {
        GST_ELEMENT_ERROR(mux, CORE, FAILED,
                          ("cannot create a %s coder", qztools::FormatTitle(format)),
                          ("QZ_CreateObject status %d", status));
        return false;
    }
    mux->coder = coder;
    mux->coderFormat = format;
    if (!mux->capsSent) {
        GstCaps* caps = gst_caps_new_simple("application/x-qzstream", "format", G_TYPE_STRING,
                                            qztools::FormatName(format), nullptr);
        gst_aggregator_set_src_caps(GST_AGGREGATOR(mux), caps);
        gst_caps_unref(caps);
        mux->capsSent = TRUE;
    }
    return true;
}

std::string Describe(const GstQzMuxPad* pad, uint32_t number, size_t size) {
    return std::string(pad->stream == Stream::Video ? "video" : "audio") + " frame " +
           std::to_string(number) + " (" + std::to_string(size) + " bytes)";
}

GstFlowReturn Pack(GstQzMux* mux, GstQzMuxPad* pad, GstBuffer* buffer, GstClockTime dts) {
    const GstSegment& segment = GST_AGGREGATOR_PAD(pad)->segment;
    GstClockTime time = RunningTime(segment, GST_BUFFER_PTS(buffer));
    if (!GST_CLOCK_TIME_IS_VALID(time)) {
        time = GST_CLOCK_TIME_IS_VALID(dts) ? dts : 0;
    }
    if (!mux->haveBase) {
        GST_OBJECT_LOCK(mux);
        int64_t start = 0;
        const bool given = mux->startTime != nullptr && ParseDateTime(mux->startTime, start);
        GST_OBJECT_UNLOCK(mux);
        // The start time is that of running time 0; by default the wall
        // clock, so that the first frame shows the time it arrived.
        mux->baseUs =
            given ? start * G_USEC_PER_SEC : NowUs() - static_cast<gint64>(time / GST_USECOND);
        mux->haveBase = TRUE;
    }
    const bool video = pad->stream == Stream::Video;
    const bool key = video && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    const uint32_t number = ++pad->frames;

    QZ_FrameInfo f{};
    f.nMediaType = video ? QZ_MEDIA_VIDEO : QZ_MEDIA_AUDIO;
    f.nEncodeType = EncodeType(pad->coding);
    if (video) {
        f.nSubType = key ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED;
        f.nFrameRate = static_cast<uint8_t>(std::min<uint32_t>(pad->fps, 255));
        f.nWidth = static_cast<uint16_t>(pad->width);
        f.nHeight = static_cast<uint16_t>(pad->height);
    } else {
        f.nSampleRate = static_cast<uint16_t>(pad->rate);
    }
    f.nFrameSeq = number;
    const gint64 us = mux->baseUs + static_cast<gint64>(time / GST_USECOND);
    SetTime(f, us / G_USEC_PER_SEC - (us % G_USEC_PER_SEC < 0 ? 1 : 0));

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(mux, RESOURCE, READ, ("cannot read an input buffer"), (nullptr));
        return GST_FLOW_ERROR;
    }
    const Format format = mux->coderFormat;
    std::string refused;
    int32_t status = QZ_ERR_PARAM;
    if (map.size > QZ_MAX_INPUT_LEN) {
        refused = " is larger than the " + std::to_string(QZ_MAX_INPUT_LEN) +
                  " bytes the library takes a frame (encode at a lower bit rate)";
    } else {
        f.pInData = map.data;
        f.nInLen = static_cast<uint32_t>(map.size);
        status = QZ_InputData(mux->coder, &f);
        if (status != QZ_OK) {
            refused = ": the library returned status " + std::to_string(status);
        } else if (f.nOutLen < 0) {
            refused = std::string(": the ") + qztools::FormatTitle(format) + " coder refused it" +
                      (map.size == 0 ? " (it is empty)"
                       : video       ? ""
                                     : " (New and Sh audio holds at most 65535 bytes)");
        }
    }
    const size_t size = map.size;
    gst_buffer_unmap(buffer, &map);
    if (!refused.empty()) {
        const std::string text = Describe(pad, number, size) + refused + ": skipped";
        GST_ELEMENT_WARNING(mux, STREAM, MUX, ("%s", text.c_str()), (nullptr));
        return GST_FLOW_OK;
    }
    if (video) {
        mux->haveLastVideo = TRUE;
        mux->lastVideo = f;
        mux->lastVideo.pInData = nullptr;
        mux->lastVideo.nInLen = 0;
        mux->lastVideoTime = time;
        mux->videoCoding = pad->coding;
        mux->shVideoBytes += size;
    }
    if (f.nOutLen == 0) {
        return GST_FLOW_OK;  // Sh video still filling a packet
    }
    return PushPacket(mux, f.pOutData, static_cast<size_t>(f.nOutLen), time, key,
                      PieceSize(mux, video && format == Format::Sh));
}

// Completes a Sh stream as the tools do: filler data and an end-of-stream
// unit fill the last chunk, so the bytes waiting in the coder go out too.
GstFlowReturn FinishSh(GstQzMux* mux) {
    if (mux->coder == nullptr || mux->coderFormat != Format::Sh || !mux->haveLastVideo) {
        return GST_FLOW_OK;
    }
    const size_t carried = static_cast<size_t>(mux->shVideoBytes % qztools::kShStreamChunkSize);
    if (carried == 0) {
        return GST_FLOW_OK;
    }
    uint8_t ending[qztools::kMaxShStreamEndLen];
    const qztools::VideoCodec codec =
        mux->videoCoding == Coding::H265 ? qztools::VideoCodec::H265 : qztools::VideoCodec::H264;
    const size_t len = qztools::ShStreamEnd(codec, carried, ending);
    QZ_FrameInfo f = mux->lastVideo;
    f.nSubType = QZ_FRAME_PREDICTED;
    f.pInData = ending;
    f.nInLen = static_cast<uint32_t>(len);
    if (QZ_InputData(mux->coder, &f) != QZ_OK || f.nOutLen <= 0) {
        GST_ELEMENT_WARNING(mux, STREAM, MUX, ("the end of the Sh stream could not be written"),
                            ("%u bytes stay in the coder", static_cast<unsigned>(carried)));
        return GST_FLOW_OK;
    }
    mux->shVideoBytes += len;
    return PushPacket(mux, f.pOutData, static_cast<size_t>(f.nOutLen), mux->lastVideoTime, false,
                      PieceSize(mux, true));
}

// What the caps say, checked against what the format's packets hold.
gboolean SetCaps(GstQzMux* mux, GstQzMuxPad* pad, GstCaps* caps) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* name = gst_structure_get_name(s);
    GST_OBJECT_LOCK(mux);
    const Format format = mux->format;
    const bool allowTruncated = mux->allowTruncated != FALSE;
    GST_OBJECT_UNLOCK(mux);

    std::string problem;
    bool fatal = false;  // what the frame record itself cannot hold
    if (pad->stream == Stream::Video) {
        pad->coding = g_str_equal(name, "video/x-h265") ? Coding::H265 : Coding::H264;
        gint w = 0, h = 0, num = 0, den = 0;
        if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h) ||
            w <= 0 || h <= 0) {
            w = 352;
            h = 288;
            GST_INFO_OBJECT(pad, "the caps give no picture size; 352x288 is carried");
        }
        uint32_t fps = 25;
        if (gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0) {
            const gint64 rounded = (gint64{num} + den / 2) / den;
            fps = static_cast<uint32_t>(std::clamp<gint64>(rounded, 1, 65535));
            if (num % den != 0) {
                GST_INFO_OBJECT(pad, "the frame rate %d/%d is not whole; %u is carried", num, den,
                                fps);
            }
        } else {
            GST_INFO_OBJECT(pad, "the caps give no frame rate; 25 is carried");
        }
        if (w > 65535 || h > 65535) {
            problem = std::to_string(w) + "x" + std::to_string(h) +
                      " does not fit the frame record, which holds 16 bits of each";
            fatal = true;
        } else {
            problem =
                VideoFieldProblems(format, static_cast<uint32_t>(w), static_cast<uint32_t>(h), fps);
        }
        pad->width = static_cast<uint32_t>(w);
        pad->height = static_cast<uint32_t>(h);
        pad->fps = fps;
    } else {
        pad->coding = g_str_equal(name, "audio/x-alaw")    ? Coding::ALaw
                      : g_str_equal(name, "audio/x-mulaw") ? Coding::MuLaw
                                                           : Coding::Aac;
        gint rate = 0;
        if (!gst_structure_get_int(s, "rate", &rate) || rate <= 0) {
            problem = "the caps give no sample rate";
            fatal = true;
        } else if (rate > 65535) {
            problem = std::to_string(rate) +
                      " Hz does not fit the frame record, which holds 16 bits of it";
            fatal = true;
        } else {
            problem = SampleRateProblem(format, static_cast<uint32_t>(rate));
        }
        pad->rate = rate > 0 ? static_cast<uint32_t>(rate) : 0;
    }
    if (problem.empty()) {
        return TRUE;
    }
    const std::string where = std::string(GST_PAD_NAME(pad)) + ": ";
    if (fatal || !allowTruncated) {
        const std::string text =
            where + problem +
            (fatal ? ""
                   : ": refusing to pack fields the format cannot hold (give a size, frame "
                     "rate or sample rate that fits, or set allow-truncated-fields)");
        GST_ELEMENT_ERROR(mux, STREAM, FORMAT, ("%s", text.c_str()),
                          ("caps %" GST_PTR_FORMAT, static_cast<void*>(caps)));
        pad->coding = Coding::None;
        return FALSE;
    }
    GST_ELEMENT_WARNING(mux, STREAM, FORMAT, ("%s", (where + problem).c_str()),
                        ("allow-truncated-fields is set"));
    return TRUE;
}

}  // namespace
}  // namespace qzgst

using namespace qzgst;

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
    return GST_AGGREGATOR_PAD(pad);
}

static gboolean gst_qz_mux_sink_event(GstAggregator* agg, GstAggregatorPad* pad, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        if (!SetCaps(GST_QZ_MUX(agg), GST_QZ_MUX_PAD(pad), caps)) {
            gst_event_unref(event);
            return FALSE;
        }
    }
    return GST_AGGREGATOR_CLASS(gst_qz_mux_parent_class)->sink_event(agg, pad, event);
}

static GstFlowReturn gst_qz_mux_aggregate(GstAggregator* agg, gboolean timeout) {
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
    return ret;
}

static GstClockTime gst_qz_mux_get_next_time(GstAggregator* agg) {
    GstClockTime t;
    GstQzMuxPad* best = FindBestPad(agg, &t, TRUE);
    if (best != nullptr) {
        gst_object_unref(best);
    }
    return t;
}

static gboolean gst_qz_mux_start(GstAggregator* agg) {
    ResetStreaming(GST_QZ_MUX(agg));
    return TRUE;
}

static gboolean gst_qz_mux_stop(GstAggregator* agg) {
    ResetStreaming(GST_QZ_MUX(agg));
    return TRUE;
}

static void gst_qz_mux_set_property(GObject* object, guint id, const GValue* value,
                                    GParamSpec* pspec) {
    GstQzMux* mux = GST_QZ_MUX(object);
    GST_OBJECT_LOCK(mux);
    switch (id) {
        case PROP_FORMAT: mux->format = static_cast<Format>(g_value_get_enum(value)); break;
        case PROP_START_TIME: {
            const gchar* text = g_value_get_string(value);
            int64_t seconds;
            g_free(mux->startTime);
            mux->startTime = nullptr;
            if (text != nullptr && *text != '\0') {
                if (ParseDateTime(text, seconds)) {
                    mux->startTime = g_strdup(text);
                } else {
                    GST_WARNING_OBJECT(mux,
                                       "start-time \"%s\" is not YYYY-MM-DD HH:MM:SS between "
                                       "2000 and 2063: the wall clock is used",
                                       text);
                }
            }
            break;
        }
        case PROP_ALLOW_TRUNCATED_FIELDS: mux->allowTruncated = g_value_get_boolean(value); break;
        case PROP_MAX_BUFFER_SIZE: mux->maxBufferSize = g_value_get_uint(value); break;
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
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(mux);
}

static void gst_qz_mux_finalize(GObject* object) {
    GstQzMux* mux = GST_QZ_MUX(object);
    ResetStreaming(mux);
    g_free(mux->startTime);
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
                          static_cast<gint>(Format::Tolv), flags));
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
                          "one 1040-byte packet a buffer whatever this says",
                          0, G_MAXINT32, 0, flags));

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

    aggregator->create_new_pad = gst_qz_mux_create_new_pad;
    aggregator->sink_event = gst_qz_mux_sink_event;
    aggregator->aggregate = gst_qz_mux_aggregate;
    aggregator->get_next_time = gst_qz_mux_get_next_time;
    aggregator->start = gst_qz_mux_start;
    aggregator->stop = gst_qz_mux_stop;
    aggregator->negotiate = nullptr;  // the source caps are set when the coder is made

    gst_type_mark_as_plugin_api(gst_qz_mux_pad_get_type(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(FormatEnumType(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_qz_mux_init(GstQzMux* mux) {
    mux->format = Format::Tolv;
    mux->startTime = nullptr;
    mux->allowTruncated = FALSE;
    mux->maxBufferSize = 0;
    mux->coder = nullptr;
    ResetStreaming(mux);
}

namespace qzgst {

gboolean RegisterQzMux(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(qzmux_debug, "qzmux", 0, "TOLV, New and Sh muxer");
    return gst_element_register(plugin, "qzmux", GST_RANK_PRIMARY, gst_qz_mux_get_type());
}

}  // namespace qzgst
