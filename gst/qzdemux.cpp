// The demuxer element. Push mode only: every buffer that arrives is lent to
// a qzread reader, and each packet it reports goes out once it is known to be
// whole (New and Sh packets wait for the next one, see Drain; a video frame
// may wait for the next frame, see below). The packets carry no time
// stamps of their own, only a whole-second frame time on some of them and a
// frame rate, so each stream counts: frames at the frame rate, audio by its
// samples, from 0 at the first frame time of the stream; a stream that falls
// more than 1.5 s behind the frame times it meets (frames lost) jumps ahead
// to them, and audio that carries no time keeps within 1 s of the video.
//
// The formats carry frames in decode order with no separate display time.
// Until a B slice is seen a video frame's PTS is its DTS; from then on video
// carries DTS only and the decoder puts the pictures in display order (a
// frame waits for the next one so that the frame before the first B slice is
// told too).
//
// Sh video is one byte stream in 1024-byte chunks: the chunks are joined and
// cut back into access units here, so the pads carry alignment=au in every
// format. A number gap drops the access unit being gathered and waits for the
// next one to begin.
#include "qzdemux.h"

#include <gst/base/gstflowcombiner.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "annexb.h"
#include "civil_time.h"
#include "common/adts.h"
#include "common/stream_format.h"
#include "qzread.h"
#include "wire_codes.h"

GST_DEBUG_CATEGORY_STATIC(qzdemux_debug);
#define GST_CAT_DEFAULT qzdemux_debug

namespace qzgst {
class DemuxState;
}

struct GstQzDemux {
    GstElement parent;
    GstPad* sinkpad;
    qzgst::DemuxState* state;
};

struct GstQzDemuxClass {
    GstElementClass parent_class;
};

G_DEFINE_TYPE(GstQzDemux, gst_qz_demux, GST_TYPE_ELEMENT)

#define GST_QZ_DEMUX(obj) (reinterpret_cast<GstQzDemux*>(obj))

enum {
    PROP_0,
    PROP_PROBLEMS,
    PROP_LOST_PACKETS,
};

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-qzstream"));

static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; "
                    "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au"));

static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-alaw, rate=(int)[1, MAX], channels=(int)1; "
                    "audio/x-mulaw, rate=(int)[1, MAX], channels=(int)1; "
                    "audio/mpeg, mpegversion=(int)4, stream-format=(string)adts"));

namespace qzgst {

namespace {

constexpr GstClockTime kBehindVideo = GST_SECOND * 3 / 2;  // of the frame times met
constexpr GstClockTime kBehindAudio = GST_SECOND;          // of the video, when untimed
constexpr GstClockTime kPadsSettled = 2 * GST_SECOND;      // of one stream without the other
constexpr uint32_t kDefaultFps = 25;
constexpr size_t kMaxUnsniffed = 64 * 1024;  // Sh video bytes waiting for a codec

enum class AudioCoding { Unknown, ALaw, MuLaw, Aac, None };

int64_t SecondsOfPacked(uint32_t packed) {
    const QZR_Time t = QZR_UnpackTime(packed);
    return SecondsOfDateTime({t.year, t.month, t.day, t.hour, t.minute, t.second});
}

// One source pad and the clock of its stream.
struct Output {
    GstPad* pad = nullptr;
    GstCaps* caps = nullptr;  // the caps last sent
    bool discont = true;
    bool needSegment = false;
    bool started = false;
    GstClockTime next = 0;  // the time of the next frame
    GstClockTime last = 0;  // the time of the last one

    // The time of a frame lasting duration. `stamp` is the frame time the
    // packet carries, if any; `reference` is where a stream starts that
    // carries none, and what untimed audio keeps up with (the video).
    GstClockTime Advance(std::optional<GstClockTime> stamp, std::optional<GstClockTime> reference,
                         GstClockTime duration, GstClockTime tolerance) {
        GstClockTime t;
        if (!started) {
            t = stamp ? *stamp : reference ? *reference : 0;
            started = true;
        } else {
            t = next;
            const std::optional<GstClockTime> goal = stamp ? stamp : reference;
            if (goal && t + tolerance < *goal) {
                t = *goal;  // frames were lost: catch up
                discont = true;
            }
        }
        last = t;
        next = t + duration;
        return t;
    }

    void ResetClock() {
        started = false;
        next = last = 0;
        discont = true;
        needSegment = pad != nullptr;
    }
};

}  // namespace

class DemuxState {
  public:
    explicit DemuxState(GstQzDemux* self) : m_self(self), m_flow(gst_flow_combiner_new()) {
        gst_segment_init(&m_inSegment, GST_FORMAT_TIME);
    }

    ~DemuxState() {
        Reset();
        for (Output* o : {&m_video, &m_audio}) {
            if (o->caps != nullptr) {
                gst_caps_unref(o->caps);
            }
        }
        gst_flow_combiner_free(m_flow);
    }

    DemuxState(const DemuxState&) = delete;
    DemuxState& operator=(const DemuxState&) = delete;

    std::atomic<guint64> problems{0};
    std::atomic<guint64> lostPackets{0};

    void SetCapsFormat(const GstCaps* caps) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        const char* name = gst_structure_get_string(s, "format");
        const std::optional<qztools::Format> f =
            name != nullptr ? qztools::ParseFormatName(name) : std::nullopt;
        m_capsFormat = f ? qztools::StreamTypeOf(*f) : QZR_FORMAT_AUTO;
    }

    void SetSegment(const GstSegment& segment) { m_inSegment = segment; }

    // Everything of the stream read so far goes: after a flush, or when the
    // element stops. The pads stay.
    void Reset() {
        QZR_Destroy(m_reader);
        m_reader = nullptr;
        m_notAStream = false;
        m_haveBase = false;
        m_haveT0 = false;
        m_splitter.Reset();
        m_unsniffed.clear();
        m_sets = ParameterSets{};
        m_reorder = false;
        m_reorderDelay = 0;
        m_videoFrames = m_lastKey = 0;
        m_gapPending = false;
        m_haveWaiting = false;
        m_fed = m_pieceStart = m_pieceEnd = 0;
        g_clear_pointer(&m_held, gst_buffer_unref);
        m_video.ResetClock();
        m_audio.ResetClock();
        gst_flow_combiner_reset(m_flow);
    }

    // Removes the pads: the element went back to READY.
    void RemovePads() {
        for (Output* o : {&m_video, &m_audio}) {
            if (o->pad != nullptr) {
                gst_flow_combiner_remove_pad(m_flow, o->pad);
                gst_element_remove_pad(GST_ELEMENT(m_self), o->pad);
                o->pad = nullptr;
            }
            g_clear_pointer(&o->caps, gst_caps_unref);
        }
        m_codec = Codec::Unknown;
        m_videoRefused = false;
        m_audioCoding = AudioCoding::Unknown;
        m_noMorePads = false;
    }

    GstFlowReturn Chain(GstBuffer* buffer) {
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
                const GstClockTime rt =
                    gst_segment_to_running_time(&m_inSegment, GST_FORMAT_TIME, t);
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
        QZR_Feed(m_reader, map.data, map.size);
        Drain();
        gst_buffer_unmap(buffer, &map);
        gst_buffer_unref(buffer);
        if (m_notAStream) {
            return GST_FLOW_ERROR;
        }
        return m_flowResult;
    }

    // The input ended: what the reader still holds, the last access unit of
    // Sh video and the frame that waits go out, then EOS. False when the
    // stream held no packet at all (an error is posted).
    bool End() {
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

    void PushEvent(GstEvent* event) {
        for (Output* o : {&m_video, &m_audio}) {
            if (o->pad != nullptr) {
                gst_pad_push_event(o->pad, gst_event_ref(event));
            }
        }
        gst_event_unref(event);
    }

    // Two frames: the one that waits for the next, and the Sh access unit
    // still being gathered.
    GstClockTime Latency() const { return 2 * GST_SECOND / (m_fps != 0 ? m_fps : kDefaultFps); }

  private:
    // New and Sh packets have no trailer to check their length by: a packet
    // cut short (bytes lost inside it) takes the bytes that follow as its
    // own. So each is taken only once a packet is found where it ends; one
    // followed by bytes that start no packet is left out.
    void Drain() {
        QZR_Packet packet;
        QZR_Problem problem;
        for (;;) {
            const int status = QZR_Next(m_reader, &packet, &problem);
            if (status == QZR_PACKET) {
                // TOLV's trailer repeats the length; a packet that came as a
                // datagram of its own is whole too.
                const bool checked = ReaderFormat() == QZR_FORMAT_TOLV;
                const bool delivered =
                    packet.offset == m_pieceStart && packet.offset + packet.size == m_pieceEnd;
                if (checked || delivered) {
                    TakeWaiting();
                    OnPacket(packet);
                    continue;
                }
                TakeWaiting();
                m_waiting = packet;
                m_waitingPayload.assign(packet.payload, packet.payload + packet.payloadSize);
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

    void TakeWaiting() {
        if (m_haveWaiting) {
            m_haveWaiting = false;
            m_waiting.payload = m_waitingPayload.data();
            OnPacket(m_waiting);
        }
    }

    void DropWaiting() {
        if (!m_haveWaiting) {
            return;
        }
        m_haveWaiting = false;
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

    bool Pushing() const {
        return m_flowResult == GST_FLOW_OK || m_flowResult == GST_FLOW_NOT_LINKED;
    }

    std::optional<GstClockTime> StampOf(bool carried, uint32_t packed) {
        if (!carried) {
            return std::nullopt;
        }
        const int64_t seconds = SecondsOfPacked(packed);
        if (!m_haveT0) {
            m_haveT0 = true;
            m_t0 = seconds;
        }
        if (seconds < m_t0) {
            return std::nullopt;  // a time before the first: nothing to catch up with
        }
        return static_cast<GstClockTime>(seconds - m_t0) * GST_SECOND;
    }

    void OnPacket(const QZR_Packet& pk) {
        if (pk.kind == QZR_KIND_AUDIO) {
            OnAudio(pk);
        } else if (pk.kind == QZR_KIND_CHUNK) {
            OnChunk(pk);
        } else {
            OnFrame(pk);
        }
    }

    void OnProblem(const QZR_Problem& pr) {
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
        GST_ELEMENT_WARNING(
            m_self, STREAM, DEMUX,
            ("damaged stream at byte %" G_GUINT64_FORMAT ": %s", pr.offset, pr.message),
            ("problem kind %u; the reader goes on at the next packet", pr.kind));
    }

    void UpdateVideoFields(const QZR_Packet& pk) {
        if ((pk.fields & QZR_HAS_FRAME_RATE) != 0 && pk.frameRate != 0) {
            m_fps = pk.frameRate;
        }
        if ((pk.fields & QZR_HAS_SIZE) != 0) {
            m_width = pk.width;
            m_height = pk.height;
        }
    }

    // Where the pictures shown have got to, by the video's clock.
    GstClockTime ShownVideo() const {
        return m_video.last > m_reorderDelay ? m_video.last - m_reorderDelay : 0;
    }

    GstClockTime FrameDuration() const { return GST_SECOND / (m_fps != 0 ? m_fps : kDefaultFps); }

    void RefuseVideo(const char* why) {
        if (!m_videoRefused) {
            m_videoRefused = true;
            GST_ELEMENT_WARNING(m_self, STREAM, CODEC_NOT_FOUND,
                                ("the video is neither H.264 nor H.265: it is left out"),
                                ("%s", why));
        }
    }

    // A TOLV or New video packet: one frame.
    void OnFrame(const QZR_Packet& pk) {
        if (m_codec == Codec::Unknown) {
            if (ReaderFormat() == QZR_FORMAT_TOLV && (pk.fields & QZR_HAS_ENCODING) != 0 &&
                (pk.encoding == qzwire::kTolvEncodingH264 ||
                 pk.encoding == qzwire::kVideoCodeH265)) {
                m_codec = pk.encoding == qzwire::kVideoCodeH265 ? Codec::H265 : Codec::H264;
            } else {
                m_codec = SniffCodec(pk.payload, pk.payloadSize);
            }
            if (m_codec == Codec::Unknown) {
                RefuseVideo("its first frame starts with no H.264 or H.265 NAL unit");
                return;
            }
        }
        UpdateVideoFields(pk);
        EmitVideo(pk.payload, pk.payloadSize, pk.kind != QZR_KIND_PREDICTED,
                  StampOf((pk.fields & QZR_HAS_TIME) != 0, pk.packedTime));
    }

    // A Sh video packet: 1024 bytes of the video stream.
    void OnChunk(const QZR_Packet& pk) {
        if (m_gapPending) {
            m_gapPending = false;
            const uint32_t lost = pk.number - (m_lastNumber + 1);
            lostPackets += lost;
            GST_ELEMENT_WARNING(m_self, STREAM, DEMUX,
                                ("%u Sh video packets lost before byte %" G_GUINT64_FORMAT
                                 " (packet number %u, expected %u)",
                                 lost, m_gapAt, pk.number, m_lastNumber + 1),
                                ("the frame they cut is left out; video goes on at the next "
                                 "frame"));
        }
        m_lastNumber = pk.number;
        UpdateVideoFields(pk);
        const AccessUnitSplitter::Mark mark{pk.packedTime, pk.frameRate};
        if (m_codec == Codec::Unknown) {
            if (m_videoRefused) {
                return;
            }
            m_unsniffed.insert(m_unsniffed.end(), pk.payload, pk.payload + pk.payloadSize);
            m_codec = SniffCodec(m_unsniffed.data(), m_unsniffed.size());
            if (m_codec == Codec::Unknown) {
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
            m_splitter.Push(pk.payload, pk.payloadSize, mark);
        }
        AccessUnitSplitter::Unit unit;
        while (m_splitter.Next(unit)) {
            EmitVideo(unit.bytes.data(), unit.bytes.size(), std::nullopt,
                      StampOf(true, unit.mark.packedTime));
        }
        if (m_splitter.TakeEnded(unit)) {
            // A live sender that stopped: its last frame need not wait for EOS.
            EmitEndedUnit(unit);
            PushHeld();
        }
    }

    // The ending qzmux and the tools write after the last frame goes; the
    // frame before it is whole.
    void EmitEndedUnit(AccessUnitSplitter::Unit& unit) {
        size_t at = 0;
        if (FindShStreamEnd(m_codec, unit.bytes.data(), unit.bytes.size(), &at)) {
            unit.bytes.resize(at);
        }
        EmitVideo(unit.bytes.data(), unit.bytes.size(), std::nullopt,
                  StampOf(true, unit.mark.packedTime));
    }

    void FinishShVideo() {
        if (ReaderFormat() != QZR_FORMAT_SH || m_codec == Codec::Unknown) {
            return;
        }
        const size_t before = m_splitter.Dropped();
        AccessUnitSplitter::Unit unit;
        const bool have = m_splitter.Finish(unit);
        size_t at = 0;
        if (have && FindShStreamEnd(m_codec, unit.bytes.data(), unit.bytes.size(), &at)) {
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

    void EmitVideo(const uint8_t* data, size_t size, std::optional<bool> packetKey,
                   std::optional<GstClockTime> stamp) {
        if (size == 0) {
            return;
        }
        const AccessUnitInfo info = AnalyseAccessUnit(m_codec, data, size, m_sets);
        const bool key = packetKey ? *packetKey : info.key;
        if (!EnsureVideoPad()) {
            return;
        }
        const GstClockTime duration = FrameDuration();
        // Video follows the frame times only; a stream that starts with none
        // starts where the audio is.
        const std::optional<GstClockTime> start =
            m_video.started || !m_audio.started
                ? std::nullopt
                : std::optional<GstClockTime>(m_audio.last + m_reorderDelay);
        const GstClockTime dts = m_video.Advance(stamp, start, duration, kBehindVideo);
        GstBuffer* b = gst_buffer_new_memdup(data, size);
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

    void PushHeld() {
        if (m_held != nullptr) {
            GstBuffer* b = m_held;
            m_held = nullptr;
            GST_BUFFER_PTS(b) = m_reorder ? GST_CLOCK_TIME_NONE : GST_BUFFER_DTS(b);
            Push(m_video, b);
        }
    }

    void OnAudio(const QZR_Packet& pk) {
        if (pk.payloadSize == 0) {
            return;
        }
        if (m_audioCoding == AudioCoding::Unknown) {
            const uint32_t aac =
                ReaderFormat() == QZR_FORMAT_NEW ? qzwire::kNewAudioCodeAac : qzwire::kAudioCodeAac;
            m_audioCoding =
                pk.encoding == qzwire::kAudioCodeALaw    ? AudioCoding::ALaw
                : pk.encoding == qzwire::kAudioCodeMuLaw ? AudioCoding::MuLaw
                : pk.encoding == aac || qztools::AdtsFrameSize(pk.payload, pk.payloadSize) != 0
                    ? AudioCoding::Aac
                    : AudioCoding::None;
            if (m_audioCoding == AudioCoding::None) {
                GST_ELEMENT_WARNING(m_self, STREAM, CODEC_NOT_FOUND,
                                    ("the audio is neither A-law, mu-law nor AAC: it is left out"),
                                    ("audio code %u", pk.encoding));
            }
        }
        if (m_audioCoding == AudioCoding::None) {
            return;
        }
        uint32_t rate, channels = 1;
        uint64_t samples;
        if (m_audioCoding == AudioCoding::Aac) {
            const size_t first = qztools::AdtsFrameSize(pk.payload, pk.payloadSize);
            rate = first != 0 ? qztools::AdtsSampleRate(pk.payload) : m_audioRate;
            channels = first != 0 ? static_cast<uint32_t>(qztools::AdtsChannels(pk.payload))
                                  : m_audioChannels;
            uint64_t frames = 0;
            for (size_t at = 0, n;
                 at < pk.payloadSize &&
                 (n = qztools::AdtsFrameSize(pk.payload + at, pk.payloadSize - at)) != 0;
                 at += n) {
                ++frames;
            }
            samples = 1024 * (frames != 0 ? frames : 1);
        } else {
            rate = QZR_SampleRateHz((pk.fields & QZR_HAS_RATE_CODE) != 0 ? pk.rateCode : 0);
            samples = pk.payloadSize;
        }
        if (rate == 0) {
            rate = m_audioRate != 0 ? m_audioRate : 8000;
        }
        m_audioRate = rate;
        m_audioChannels = channels != 0 ? channels : 1;
        if (!EnsureAudioPad()) {
            return;
        }
        const GstClockTime duration = gst_util_uint64_scale(samples, GST_SECOND, rate);
        const bool timed = (pk.fields & QZR_HAS_TIME) != 0;
        const GstClockTime t =
            m_audio.Advance(StampOf(timed, pk.packedTime),
                            m_video.started ? std::optional(ShownVideo()) : std::nullopt, duration,
                            timed ? kBehindVideo : kBehindAudio);
        GstBuffer* b = gst_buffer_new_memdup(pk.payload, pk.payloadSize);
        GST_BUFFER_PTS(b) = GST_BUFFER_DTS(b) = t;
        GST_BUFFER_DURATION(b) = duration;
        if (m_audio.discont) {
            GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
            m_audio.discont = false;
        }
        Push(m_audio, b);
        SettlePads(m_audio);
    }

    GstCaps* VideoCaps() const {
        GstCaps* caps = gst_caps_new_simple(
            m_codec == Codec::H265 ? "video/x-h265" : "video/x-h264", "stream-format",
            G_TYPE_STRING, "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr);
        if (m_width != 0 && m_height != 0) {
            gst_caps_set_simple(caps, "width", G_TYPE_INT, static_cast<gint>(m_width), "height",
                                G_TYPE_INT, static_cast<gint>(m_height), nullptr);
        }
        if (m_fps != 0) {
            gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, static_cast<gint>(m_fps), 1,
                                nullptr);
        }
        return caps;
    }

    GstCaps* AudioCaps() const {
        GstCaps* caps =
            m_audioCoding == AudioCoding::Aac
                ? gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format",
                                      G_TYPE_STRING, "adts", nullptr)
                : gst_caps_new_empty_simple(m_audioCoding == AudioCoding::ALaw ? "audio/x-alaw"
                                                                               : "audio/x-mulaw");
        gst_caps_set_simple(caps, "rate", G_TYPE_INT, static_cast<gint>(m_audioRate), "channels",
                            G_TYPE_INT, static_cast<gint>(m_audioChannels), nullptr);
        return caps;
    }

    bool EnsureVideoPad() { return EnsurePad(m_video, &video_template, "video_0", VideoCaps()); }

    bool EnsureAudioPad() { return EnsurePad(m_audio, &audio_template, "audio_0", AudioCaps()); }

    // Adds the pad at the first frame of its stream, and sends caps and a
    // segment before a frame when they are due. Takes caps.
    bool EnsurePad(Output& o, GstStaticPadTemplate* templ, const char* name, GstCaps* caps) {
        if (o.pad == nullptr) {
            o.pad = gst_pad_new_from_static_template(templ, name);
            gst_pad_set_query_function(o.pad, SrcQuery);
            gst_pad_use_fixed_caps(o.pad);
            gst_pad_set_active(o.pad, TRUE);
            if (m_groupId == 0) {
                m_groupId = gst_util_group_id_next();
            }
            gchar* id = gst_pad_create_stream_id(o.pad, GST_ELEMENT(m_self),
                                                 &o == &m_video ? "video" : "audio");
            GstEvent* start = gst_event_new_stream_start(id);
            g_free(id);
            gst_event_set_group_id(start, m_groupId);
            gst_pad_push_event(o.pad, start);
            o.caps = caps;
            gst_pad_push_event(o.pad, gst_event_new_caps(caps));
            PushSegment(o);
            gst_flow_combiner_add_pad(m_flow, o.pad);
            gst_element_add_pad(GST_ELEMENT(m_self), o.pad);
            if (m_video.pad != nullptr && m_audio.pad != nullptr) {
                NoMorePads();
            }
            return true;
        }
        if (!gst_caps_is_equal(caps, o.caps)) {
            gst_caps_replace(&o.caps, caps);
            gst_pad_push_event(o.pad, gst_event_new_caps(caps));
        }
        gst_caps_unref(caps);
        if (o.needSegment) {
            PushSegment(o);
        }
        return true;
    }

    void PushSegment(Output& o) {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        segment.base = m_base;
        gst_pad_push_event(o.pad, gst_event_new_segment(&segment));
        o.needSegment = false;
    }

    void Push(Output& o, GstBuffer* b) {
        if (!Pushing()) {
            gst_buffer_unref(b);
            return;
        }
        const GstFlowReturn ret = gst_pad_push(o.pad, b);
        m_flowResult = gst_flow_combiner_update_pad_flow(m_flow, o.pad, ret);
    }

    // A recording may lack a stream: once one has gone on for a while
    // without the other, no more pads are to be expected.
    void SettlePads(const Output& o) {
        if (!m_noMorePads && o.last >= kPadsSettled) {
            NoMorePads();
        }
    }

    void NoMorePads() {
        if (!m_noMorePads) {
            m_noMorePads = true;
            gst_element_no_more_pads(GST_ELEMENT(m_self));
        }
    }

    static gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
        GstQzDemux* self = GST_QZ_DEMUX(parent);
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

    int ReaderFormat() const {
        return m_reader != nullptr ? QZR_GetFormat(m_reader) : m_capsFormat;
    }

    GstQzDemux* m_self;
    GstFlowCombiner* m_flow;
    GstFlowReturn m_flowResult = GST_FLOW_OK;
    QZR_Reader* m_reader = nullptr;
    int m_capsFormat = QZR_FORMAT_AUTO;
    uint64_t m_fed = 0;  // stream offsets: bytes fed, and the piece being read
    uint64_t m_pieceStart = 0, m_pieceEnd = 0;
    bool m_haveWaiting = false;  // a New or Sh packet waiting for the next one
    QZR_Packet m_waiting{};
    std::vector<uint8_t> m_waitingPayload;
    bool m_notAStream = false;
    GstSegment m_inSegment;
    bool m_haveBase = false;
    GstClockTime m_base = 0;
    guint m_groupId = 0;
    bool m_noMorePads = false;
    bool m_haveT0 = false;
    int64_t m_t0 = 0;

    Output m_video;
    Codec m_codec = Codec::Unknown;
    bool m_videoRefused = false;
    uint32_t m_fps = 0, m_width = 0, m_height = 0;
    ParameterSets m_sets;
    bool m_reorder = false;
    GstClockTime m_reorderDelay = 0;
    uint64_t m_videoFrames = 0, m_lastKey = 0;
    GstBuffer* m_held = nullptr;
    AccessUnitSplitter m_splitter;
    std::vector<uint8_t> m_unsniffed;
    uint32_t m_lastNumber = 0;
    bool m_gapPending = false;
    uint64_t m_gapAt = 0;

    Output m_audio;
    AudioCoding m_audioCoding = AudioCoding::Unknown;
    uint32_t m_audioRate = 0, m_audioChannels = 1;
};

}  // namespace qzgst

using namespace qzgst;

static GstFlowReturn gst_qz_demux_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    return GST_QZ_DEMUX(parent)->state->Chain(buffer);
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
        case GST_EVENT_FLUSH_STOP:
            d->Reset();
            d->PushEvent(event);
            return TRUE;
        case GST_EVENT_EOS:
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
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

static void gst_qz_demux_finalize(GObject* object) {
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
                            "Sh video packets missing by their numbers (Sh audio packets carry "
                            "no number, so their loss cannot be counted)",
                            0, G_MAXUINT64, 0, flags));

    element->change_state = gst_qz_demux_change_state;
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &video_template);
    gst_element_class_add_static_pad_template(element, &audio_template);
    gst_element_class_set_static_metadata(
        element, "TOLV, New and Sh demuxer", "Codec/Demuxer",
        "Reads TOLV, New and Sh streams into H.264 or H.265 video and A-law, mu-law or AAC audio",
        "qzstream developers");
}

static void gst_qz_demux_init(GstQzDemux* self) {
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sinkpad, gst_qz_demux_chain);
    gst_pad_set_event_function(self->sinkpad, gst_qz_demux_sink_event);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
    self->state = new DemuxState(self);
}

namespace qzgst {

gboolean RegisterQzDemux(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(qzdemux_debug, "qzdemux", 0, "TOLV, New and Sh demuxer");
    return gst_element_register(plugin, "qzdemux", GST_RANK_PRIMARY, gst_qz_demux_get_type());
}

}  // namespace qzgst
