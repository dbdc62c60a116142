// qzmux packing one buffer: the frame record filled from the pad's caps and
// the buffer (key frames from DELTA_UNIT, the frame time from the start time
// plus the running time), one coder of the packing library through its three
// exports, the packets pushed in buffers of the size asked for, and the end
// of a Sh stream completed as the tools complete it.
#include <algorithm>
#include <string>

#include "media/calendar.h"
#include "media/codecs.h"
#include "media/sh_stream_end.h"
#include "media_caps.h"
#include "mux_element.h"
#include "qzstream_rules.h"

// Turns input buffers into packets of the chosen format. EnsureStarted has to succeed first, as it
// makes the coder that Pack feeds. Pack fills a frame record, gives it to QZ_InputData and sends
// the output on through PushPacket. It also keeps the last accepted video record, its time and a
// count of video bytes, from which FinishSh builds the closing data. ResetStreaming clears all of
// this, so that the next run starts with a new coder and a new base time.
#define GST_CAT_DEFAULT qzmux_debug

namespace qzgst {

using qzmedia::Format;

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
    g_free(mux->joined);
    mux->joined = nullptr;
    mux->joinedRoom = 0;
}

namespace {

uint32_t EncodeType(Coding coding) {
    switch (coding) {
        case Coding::H265: return qzmedia::DefaultVideoCode(qzmedia::VideoCodec::H265);
        case Coding::ALaw: return qzmedia::DefaultAudioCode(qzmedia::AudioCodec::ALaw);
        case Coding::MuLaw: return qzmedia::DefaultAudioCode(qzmedia::AudioCodec::ULaw);
        case Coding::Aac: return qzmedia::DefaultAudioCode(qzmedia::AudioCodec::Aac);
        default: return qzmedia::DefaultVideoCode(qzmedia::VideoCodec::H264);
    }
}

void SetTime(QZ_FrameInfo& f, int64_t seconds) {
    qzmedia::SetRecordTime(f, qzmedia::DateTimeOfSeconds(seconds));
}

// The civil time now, in microseconds: frames are stamped in the local
// time, as a camera's clock shows it.
gint64 NowUs() {
    GDateTime* now = g_date_time_new_now_local();
    const qzmedia::DateTime t{static_cast<unsigned>(g_date_time_get_year(now)),
                              static_cast<unsigned>(g_date_time_get_month(now)),
                              static_cast<unsigned>(g_date_time_get_day_of_month(now)),
                              static_cast<unsigned>(g_date_time_get_hour(now)),
                              static_cast<unsigned>(g_date_time_get_minute(now)),
                              static_cast<unsigned>(g_date_time_get_second(now))};
    const gint64 us =
        qzmedia::SecondsOfDateTime(t) * G_USEC_PER_SEC + g_date_time_get_microsecond(now);
    g_date_time_unref(now);
    return us;
}

// A buffer of several memories (h264parse's Annex B from length-prefixed
// input holds one for each start code) is joined into the mux's own reused
// block: mapping it would join it into fresh memory each time, faulted in anew.
bool MapInput(GstQzMux* mux, GstBuffer* buffer, GstMapInfo& map) {
    if (gst_buffer_n_memory(buffer) <= 1) {
        return gst_buffer_map(buffer, &map, GST_MAP_READ) != FALSE;
    }
    const gsize size = gst_buffer_get_size(buffer);
    if (mux->joinedRoom < size) {
        g_free(mux->joined);
        mux->joined = static_cast<guint8*>(g_malloc(size));
        mux->joinedRoom = size;
    }
    map = GstMapInfo{};
    map.data = mux->joined;
    map.size = gst_buffer_extract(buffer, 0, mux->joined, size);
    return true;
}

void UnmapInput(GstBuffer* buffer, GstMapInfo& map) {
    if (map.memory != nullptr) {
        gst_buffer_unmap(buffer, &map);
    }
}

// Pushes a packet, cut into buffers of at most `piece` bytes (0: whole), with
// the running time of the frame it came from. The packet is copied out of
// the coder once; its pieces share that copy.
GstFlowReturn PushPacket(GstQzMux* mux, const uint8_t* data, size_t len, GstClockTime time,
                         bool key, size_t piece) {
    if (piece == 0 || piece >= len) {
        piece = len;
    }
    GstBuffer* whole = gst_buffer_new_memdup(data, len);
    GST_BUFFER_PTS(whole) = GST_BUFFER_DTS(whole) = time;
    if (!key) {
        GST_BUFFER_FLAG_SET(whole, GST_BUFFER_FLAG_DELTA_UNIT);
    }
    GstAggregator* agg = GST_AGGREGATOR(mux);
    if (GST_CLOCK_TIME_IS_VALID(time)) {
        GST_AGGREGATOR_PAD(agg->srcpad)->segment.position = time;
    }
    if (piece == len) {
        return gst_aggregator_finish_buffer(agg, whole);
    }
    GstBufferList* list = gst_buffer_list_new_sized(static_cast<guint>((len + piece - 1) / piece));
    for (size_t at = 0; at < len; at += piece) {
        GstBuffer* b =
            gst_buffer_copy_region(whole, GST_BUFFER_COPY_MEMORY, at, std::min(piece, len - at));
        GST_BUFFER_PTS(b) = GST_BUFFER_DTS(b) = time;
        if (!key || at != 0) {
            GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
        }
        gst_buffer_list_add(list, b);
    }
    gst_buffer_unref(whole);
    return gst_aggregator_finish_buffer_list(agg, list);
}

size_t PieceSize(GstQzMux* mux, bool shVideo) {
    GST_OBJECT_LOCK(mux);
    size_t piece = mux->maxBufferSize;
    const bool datagrams = mux->shDatagrams != FALSE;
    GST_OBJECT_UNLOCK(mux);
    if (shVideo && datagrams && (piece == 0 || piece > qzmedia::kShVideoPacketSize)) {
        piece = qzmedia::kShVideoPacketSize;  // one packet a buffer, so a datagram each
    }
    return piece;
}

std::string Describe(const GstQzMuxPad* pad, uint32_t number, size_t size) {
    return std::string(pad->stream == Stream::Video ? "video" : "audio") + " frame " +
           std::to_string(number) + " (" + std::to_string(size) + " bytes)";
}

}  // namespace

bool EnsureStarted(GstQzMux* mux) {
    if (mux->coder != nullptr) {
        return true;
    }
    GST_OBJECT_LOCK(mux);
    const qzmedia::Format format = mux->format;
    GST_OBJECT_UNLOCK(mux);
    QZ_Coder* coder = nullptr;
    const int32_t status = QZ_CreateObject(0, qzmedia::StreamTypeOf(format), &coder);
    if (status != QZ_OK || coder == nullptr) {
        GST_ELEMENT_ERROR(mux, CORE, FAILED,
                          ("cannot create a %s coder", qzmedia::FormatTitle(format)),
                          ("QZ_CreateObject status %d", status));
        return false;
    }
    mux->coder = coder;
    mux->coderFormat = format;
    if (!mux->capsSent) {
        GstCaps* caps = gst_caps_new_simple(QZGST_STREAM_MEDIA_TYPE, "format", G_TYPE_STRING,
                                            qzmedia::FormatName(format), nullptr);
        gst_aggregator_set_src_caps(GST_AGGREGATOR(mux), caps);
        gst_caps_unref(caps);
        mux->capsSent = TRUE;
    }
    return true;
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
        const bool given =
            mux->startTime != nullptr && qzmedia::ParseDateTime(mux->startTime, start);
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
    if (!MapInput(mux, buffer, map)) {
        GST_ELEMENT_ERROR(mux, RESOURCE, READ, ("cannot read an input buffer"), (nullptr));
        return GST_FLOW_ERROR;
    }
    const qzmedia::Format format = mux->coderFormat;
    std::string refused;
    int32_t status = QZ_ERR_PARAM;
    if (map.size > QZ_MAX_INPUT_LEN) {
        refused = " is larger than the " + std::to_string(QZ_MAX_INPUT_LEN) +
                  " bytes the library takes a frame (encode at a lower bit rate)";
    } else {
        f.pInData = map.data;
        f.nInLen = static_cast<uint32_t>(map.size);
        status = QZ_InputData(mux->coder, &f);
        if (status != QZ_OK || f.nOutLen < 0) {
            // The library's own words for why (qzstream_rules.h).
            const int reason = QZ_CheckFrame(qzmedia::StreamTypeOf(format), &f, f.pOutData);
            refused = (status != QZ_OK ? ": the library returned status " + std::to_string(status)
                                       : std::string(": the ") + qzmedia::FormatTitle(format) +
                                             " coder refused it") +
                      " (" + QZ_RefusalName(reason) + ": " + QZ_RefusalMessage(reason) + ")";
        }
    }
    const size_t size = map.size;
    UnmapInput(buffer, map);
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
                      PieceSize(mux, video && format == qzmedia::Format::Sh));
}

// Completes a Sh stream as the tools do: filler data and an end-of-stream
// unit fill the last chunk, so the bytes waiting in the coder go out too.
GstFlowReturn FinishSh(GstQzMux* mux) {
    if (mux->coder == nullptr || mux->coderFormat != qzmedia::Format::Sh || !mux->haveLastVideo) {
        return GST_FLOW_OK;
    }
    const size_t carried = static_cast<size_t>(mux->shVideoBytes % qzmedia::kShStreamChunkSize);
    if (carried == 0) {
        return GST_FLOW_OK;
    }
    uint8_t ending[qzmedia::kMaxShStreamEndLen];
    const qzmedia::VideoCodec codec =
        mux->videoCoding == Coding::H265 ? qzmedia::VideoCodec::H265 : qzmedia::VideoCodec::H264;
    const size_t len = qzmedia::ShStreamEnd(codec, carried, ending);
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

}  // namespace qzgst
