// Random access in qzdemux: recordings made by qzmux of each format, played
// through a pull-mode `filesrc ! qzdemux`, `filesrc ! queue ! qzdemux` (push
// mode from a seekable source) and playbin, sought to several times. After a
// seek the demuxer starts at the key frame at or before the time, and every
// frame has the time linear playback gives it; the duration, the SEEKING
// query and what gst-discoverer shows are checked, and a live source says it
// cannot seek.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "gst_test_util.h"

namespace qzgst_test {
namespace {

constexpr GstClockTime kFrame = GST_SECOND / 25;
constexpr int kFrames = 100;  // 4 s at 25 fps

struct Recorded {
    std::string file;
    std::string uri;
};

struct RecordingCase {
    const char* format;
    const char* encoder;  // x264enc or x265enc; nullptr: audio only
    const char* audio;    // "alaw" or "aac"
    int keyInterval;      // in frames
    int startMs = 0;      // the first frame this far into its second
    int kbps = 256;       // the video's bit rate (at 48, many frames smaller than a Sh packet)
    int bframes = 0;      // B-frames in a row (without tune=zerolatency, which allows none)
    const char* startTime = "2026-12-22 16:30:00";  // qzmux's start-time
};

const RecordingCase kRecordingCase{};

// A recording of kFrames frames and as much audio, from a second's start or
// startMs into it (the sources' buffers start that late in running time).
Recorded Record(const RecordingCase& c) {
    const std::string codec = c.encoder == nullptr                  ? "none"
                              : std::string(c.encoder) == "x265enc" ? "h265"
                                                                    : "h264";
    // Named after the test too: the tests run at once, in processes of their own.
    const std::string file =
        WorkDir("seek") + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
        "-" + codec + "-" + c.audio + "-" + std::to_string(c.startMs) + "-" +
        std::to_string(c.kbps) + "-b" + std::to_string(c.bframes) +
        (std::string(c.startTime) != kRecordingCase.startTime ? "-later" : "") + "." + c.format;
    const std::string offset =
        " timestamp-offset=" + std::to_string(int64_t{c.startMs} * 1000000) + " ";
    const std::string audio =
        std::string(c.audio) == "aac"
            ? "audiotestsrc num-buffers=62 samplesperbuffer=1024" + offset +
                  "! audio/x-raw,rate=16000,"
                  "channels=1 ! avenc_aac ! aacparse ! audio/mpeg,mpegversion=4,stream-format=adts"
            : "audiotestsrc num-buffers=200 samplesperbuffer=160" + offset +
                  "! audio/x-raw,rate=8000,channels=1 ! alawenc";
    const std::string video =
        c.encoder == nullptr
            ? ""
            : "videotestsrc num-buffers=" + std::to_string(kFrames) + offset +
                  "! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! " + c.encoder +
                  (c.bframes > 0 ? " bframes=" + std::to_string(c.bframes) + " b-adapt=false"
                                 : std::string(" tune=zerolatency")) +
                  " speed-preset=ultrafast bitrate=" + std::to_string(c.kbps) +
                  " key-int-max=" + std::to_string(c.keyInterval) + " ! " + codec +
                  "parse ! video/x-" + codec +
                  ",stream-format=byte-stream,alignment=au ! queue ! mux.video ";
    const std::string d = video + audio + " ! queue ! mux.audio qzmux name=mux format=" + c.format +
                          " start-time=\"" + c.startTime + "\" ! filesink location=\"" + file +
                          "\"";
    const PipelineResult rec = RunPipeline(d, {});
    EXPECT_TRUE(rec.eos) << (rec.messages.errors.empty() ? "" : rec.messages.errors[0]);
    gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
    Recorded r{file, uri};
    g_free(uri);
    return r;
}

// A frame as the demuxer pushed it: stream times, not running times.
struct Pushed {
    Bytes bytes;
    GstClockTime pts, dts;
    bool key;
};

// What one video pad carried since the last flush.
struct Watch {
    std::mutex lock;
    std::vector<Pushed> frames;
    GstSegment segment;
    bool haveSegment = false;
    bool eos = false;
    std::string pad = "video";  // the pads whose name starts so
};

GstPadProbeReturn OnData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* w = static_cast<Watch*>(data);
    std::lock_guard<std::mutex> hold(w->lock);
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            w->frames.push_back({Bytes(map.data, map.data + map.size), GST_BUFFER_PTS(b),
                                 GST_BUFFER_DTS(b),
                                 !GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT)});
            gst_buffer_unmap(b, &map);
        }
    } else {
        GstEvent* e = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(e) == GST_EVENT_FLUSH_STOP) {
            w->frames.clear();
            w->haveSegment = false;
            w->eos = false;
        } else if (GST_EVENT_TYPE(e) == GST_EVENT_EOS) {
            w->eos = true;
        } else if (GST_EVENT_TYPE(e) == GST_EVENT_SEGMENT) {
            const GstSegment* s;
            gst_event_parse_segment(e, &s);
            gst_segment_copy_into(s, &w->segment);
            w->haveSegment = true;
        }
    }
    return GST_PAD_PROBE_OK;
}

void WatchPad(GstElement*, GstPad* pad, gpointer data) {
    if (g_str_has_prefix(GST_PAD_NAME(pad), static_cast<Watch*>(data)->pad.c_str())) {
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                       GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          OnData, data, nullptr);
    }
}

// A pipeline that is prerolled, then sought (or not) and played to EOS.
class Player {
  public:
    // Watches the pads whose names start with `pad`.
    explicit Player(const std::string& description, const char* pad = "video") {
        watch.pad = pad;
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        if (GstElement* demux = gst_bin_get_by_name(GST_BIN(m_pipeline), "d")) {
            g_signal_connect(demux, "pad-added", G_CALLBACK(WatchPad), &watch);
            gst_object_unref(demux);
        }
        m_sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "v");
        if (m_sink == nullptr &&
            g_object_class_find_property(G_OBJECT_GET_CLASS(m_pipeline), "video-sink") != nullptr) {
            g_object_get(m_pipeline, "video-sink", &m_sink, nullptr);  // playbin's
        }
    }
    ~Player() {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        if (m_sink != nullptr) {
            gst_object_unref(m_sink);
        }
        gst_object_unref(m_pipeline);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    bool Preroll() { return Settle(GST_STATE_PAUSED); }
    bool Settle(GstState state) {
        gst_element_set_state(m_pipeline, state);
        GstState now;
        return gst_element_get_state(m_pipeline, &now, nullptr, 30 * GST_SECOND) ==
                   GST_STATE_CHANGE_SUCCESS &&
               now == state;
    }
    bool Seek(GstClockTime t, GstSeekFlags flags, GstClockTime stop = GST_CLOCK_TIME_NONE) {
        const bool ok =
            gst_element_seek(m_pipeline, 1.0, GST_FORMAT_TIME,
                             static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | flags),
                             GST_SEEK_TYPE_SET, static_cast<gint64>(t),
                             GST_CLOCK_TIME_IS_VALID(stop) ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                             GST_CLOCK_TIME_IS_VALID(stop) ? static_cast<gint64>(stop) : -1);
        GstState now;
        gst_element_get_state(m_pipeline, &now, nullptr, 30 * GST_SECOND);
        return ok;
    }
    // Plays to EOS; the appsink's samples since the last flush (stream times).
    std::vector<GstClockTime> Play() {
        std::vector<GstClockTime> shown;
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        while (m_sink != nullptr) {
            GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 30 * GST_SECOND);
            if (s == nullptr) {
                break;
            }
            shown.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(s)));
            gst_sample_unref(s);
        }
        EXPECT_TRUE(m_sink == nullptr || gst_app_sink_is_eos(GST_APP_SINK(m_sink)));
        return shown;
    }
    GstElement* pipeline() { return m_pipeline; }

    Watch watch;

  private:
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
};

std::string Pulling(const Recorded& r) {
    return "filesrc location=\"" + r.file +
           "\" ! qzdemux name=d d.video_0 ! queue ! appsink name=v sync=false "
           "d.audio_0 ! queue ! fakesink sync=false";
}

std::string Pushing(const Recorded& r) {
    return "filesrc location=\"" + r.file +
           "\" ! queue ! qzdemux name=d d.video_0 ! queue ! appsink name=v sync=false "
           "d.audio_0 ! queue ! fakesink sync=false";
}

// Linear playback: every frame the demuxer pushes.
std::vector<Pushed> Linear(const Recorded& r) {
    Player p(Pulling(r));
    EXPECT_TRUE(p.Preroll());
    p.Play();
    return p.watch.frames;
}

// The index of the last key frame at or before t.
size_t KeyBefore(const std::vector<Pushed>& frames, GstClockTime t) {
    size_t k = 0;
    for (size_t i = 0; i < frames.size() && frames[i].dts <= t; ++i) {
        if (frames[i].key) {
            k = i;
        }
    }
    return k;
}

// The frames after a seek are linear playback's from `from` on, with its
// times (without presentation times and key flags: bytes and decoding times
// only, as after a B-slice, where qzdemux leaves presentation to the parser).
// Times may differ by `within` (Sh after a jump in push mode: a run of
// frames inside video packets can start a frame early, its count begun
// before the landing place).
void ExpectTail(const std::vector<Pushed>& got, const std::vector<Pushed>& linear, size_t from,
                bool presentation = true, GstClockTime within = 0) {
    ASSERT_EQ(got.size(), linear.size() - from);
    const auto near = [within](GstClockTime a, GstClockTime b) {
        return a == b || (a != GST_CLOCK_TIME_NONE && b != GST_CLOCK_TIME_NONE &&
                          (a > b ? a - b : b - a) <= within);
    };
    for (size_t i = 0; i < got.size(); ++i) {
        const Pushed& want = linear[from + i];
        ASSERT_EQ(got[i].bytes, want.bytes) << "frame " << from + i;
        EXPECT_PRED2(near, got[i].dts, want.dts) << "frame " << from + i;
        if (presentation) {
            EXPECT_PRED2(near, got[i].pts, want.pts) << "frame " << from + i;
            EXPECT_EQ(got[i].key, want.key) << "frame " << from + i;
        }
    }
}

// Linear playback's decoding times: frame i within `within` of i frames in,
// and never stepping back.
void ExpectFramesPaced(const std::vector<Pushed>& linear, GstClockTime within) {
    for (size_t i = 0; i < linear.size(); ++i) {
        ASSERT_NEAR(static_cast<double>(linear[i].dts), static_cast<double>(i * kFrame),
                    static_cast<double>(within))
            << "frame " << i;
        if (i > 0) {
            ASSERT_GE(linear[i].dts, linear[i - 1].dts) << "frame " << i;
        }
    }
}

// The duration gst-discoverer-1.0 gives a recording.
GstClockTime DiscoveredDuration(const std::string& uri) {
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, &error);
    EXPECT_NE(discoverer, nullptr) << error->message;
    if (discoverer == nullptr) {
        return GST_CLOCK_TIME_NONE;
    }
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.c_str(), &error);
    EXPECT_NE(info, nullptr) << error->message;
    const GstClockTime duration =
        info != nullptr ? gst_discoverer_info_get_duration(info) : GST_CLOCK_TIME_NONE;
    if (info != nullptr) {
        gst_discoverer_info_unref(info);
    }
    g_object_unref(discoverer);
    return duration;
}

// New carries a time on key frames only, and the frames after one take its
// second: key frames a whole second apart keep the frame time rule going
// forward (see the report on key frames 12 frames apart).
const RecordingCase kRecordings[] = {
    {"tolv", "x264enc", "alaw", 12},
    {"new", "x265enc", "aac", 25},
    {"sh", "x264enc", "aac", 12},
    {"sh", "x265enc", "alaw", 12},
};

bool Available(const RecordingCase& c) {
    return HasElement(c.encoder) && (std::string(c.audio) != "aac" || HasElement("avenc_aac"));
}

// Times to seek to: the start, inside a group of pictures, on a key frame
// (12 frames apart), inside the last second.
const GstClockTime kSeekTimes[] = {0, 1300 * GST_MSECOND, 48 * kFrame, 3900 * GST_MSECOND};

TEST(Seek, PullModeStartsAtTheKeyFrameBeforeWithLinearTimes) {
    for (const RecordingCase& c : kRecordings) {
        SCOPED_TRACE(std::string(c.format) + " " + c.encoder + " " + c.audio);
        if (!Available(c)) {
            std::cout << "skipped (no encoder)\n";
            continue;
        }
        const Recorded r = Record(c);
        const std::vector<Pushed> linear = Linear(r);
        ASSERT_EQ(linear.size(), static_cast<size_t>(kFrames));
        // (Sh: a frame can be one late where two seconds in a row start with
        // frames that end inside a video packet.)
        ExpectFramesPaced(linear, kFrame);
        for (const GstClockTime t : kSeekTimes) {
            for (const GstSeekFlags flags : {GST_SEEK_FLAG_KEY_UNIT, GST_SEEK_FLAG_ACCURATE}) {
                SCOPED_TRACE(::testing::Message()
                             << "seek to " << t / GST_MSECOND << " ms, "
                             << (flags == GST_SEEK_FLAG_KEY_UNIT ? "key unit" : "accurate"));
                Player p(Pulling(r));
                ASSERT_TRUE(p.Preroll());
                ASSERT_TRUE(p.Seek(t, flags));
                const std::vector<GstClockTime> shown = p.Play();
                const size_t key = KeyBefore(linear, t);
                ExpectTail(p.watch.frames, linear, key);
                ASSERT_TRUE(p.watch.haveSegment);
                // Key unit: the segment starts at the key frame; accurate: at
                // the time, the frames before it clipped by the sink.
                const GstClockTime start = flags == GST_SEEK_FLAG_KEY_UNIT ? linear[key].dts : t;
                EXPECT_EQ(p.watch.segment.start, start);
                EXPECT_EQ(p.watch.segment.time, start);
                ASSERT_FALSE(shown.empty());
                EXPECT_EQ(shown.front(),
                          flags == GST_SEEK_FLAG_KEY_UNIT ? linear[key].dts : t / kFrame * kFrame);
            }
        }
    }
}

TEST(Seek, PastTheEndEndsAStopEndsAndBeforeTheStartIsTheStart) {
    const RecordingCase c = kRecordings[0];
    if (!Available(c)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const Recorded r = Record(c);
    {
        Player p(Pulling(r));
        ASSERT_TRUE(p.Preroll());
        ASSERT_TRUE(p.Seek(kFrames * kFrame + 10 * GST_SECOND, GST_SEEK_FLAG_KEY_UNIT));
        EXPECT_TRUE(p.Play().empty()) << "nothing is shown past the end";
    }
    {
        // A range: the frames up to its stop, then the end.
        Player p(Pulling(r));
        ASSERT_TRUE(p.Preroll());
        ASSERT_TRUE(p.Seek(GST_SECOND, GST_SEEK_FLAG_ACCURATE, 2 * GST_SECOND));
        const std::vector<GstClockTime> shown = p.Play();
        ASSERT_EQ(shown.size(), 25u);
        EXPECT_EQ(shown.front(), GST_SECOND);
        EXPECT_EQ(shown.back(), 2 * GST_SECOND - kFrame);
        EXPECT_LT(p.watch.frames.size(), 40u) << "the demuxer stops soon after the stop";
    }
    {
        // The first key frame, from a seek back to 0 after playing on.
        Player p(Pulling(r));
        ASSERT_TRUE(p.Preroll());
        ASSERT_TRUE(p.Seek(3 * GST_SECOND, GST_SEEK_FLAG_KEY_UNIT));
        ASSERT_TRUE(p.Seek(0, GST_SEEK_FLAG_KEY_UNIT));
        const std::vector<GstClockTime> shown = p.Play();
        ASSERT_EQ(shown.size(), static_cast<size_t>(kFrames));
        EXPECT_EQ(shown.front(), 0u);
    }
}

TEST(Seek, PushModeFromASeekableSourceSeeksByBytes) {
    const RecordingCase c = kRecordings[2];
    if (!Available(c)) {
        GTEST_SKIP() << "x264enc or avenc_aac is not installed (scripts/install-deps.sh gstreamer)";
    }
    const Recorded r = Record(c);
    const std::vector<Pushed> linear = Linear(r);
    ASSERT_EQ(linear.size(), static_cast<size_t>(kFrames));
    Player p(Pushing(r));
    GstBus* bus = gst_element_get_bus(p.pipeline());
    ASSERT_TRUE(p.Preroll());
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
    gboolean seekable = FALSE;
    if (gst_element_query(p.pipeline(), q)) {
        gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
    }
    gst_query_unref(q);
    EXPECT_TRUE(seekable);
    const GstClockTime t = 3 * GST_SECOND;
    ASSERT_TRUE(p.Seek(t, GST_SEEK_FLAG_ACCURATE));
    const std::vector<GstClockTime> shown = p.Play();
    // Where the bytes put the time: at a key frame no later than the time,
    // every frame from there as linear playback has it.
    ASSERT_FALSE(p.watch.frames.empty());
    const Pushed& first = p.watch.frames.front();
    EXPECT_TRUE(first.key);
    EXPECT_LE(first.dts, t);
    size_t from = 0;
    while (from < linear.size() && linear[from].bytes != first.bytes) {
        ++from;
    }
    ExpectTail(p.watch.frames, linear, from, true, std::string(c.format) == "sh" ? kFrame : 0);
    EXPECT_EQ(p.watch.segment.start, t);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), t);
    Messages messages;
    DrainBus(bus, messages);
    EXPECT_TRUE(messages.warnings.empty())
        << "landing inside a packet is no damage: " << messages.warnings.front();
    gst_object_unref(bus);
}

gint64 DurationOf(GstElement* pipeline) {
    gint64 d = -1;
    return gst_element_query_duration(pipeline, GST_FORMAT_TIME, &d) ? d : -1;
}

// A recording still being written: the demuxer opens it with part of the
// stream in it, the rest is appended, and the duration grows; a seek near
// the new end, past the end the demuxer knew, lands on the key frame before
// it (whether a duration query came after the growth or not).
TEST(Seek, AGrowingFileHasAGrowingDurationAndSeeksNearItsEnd) {
    const RecordingCase c = kRecordings[0];
    if (!Available(c)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const Recorded r = Record(c);
    const std::vector<Pushed> linear = Linear(r);
    ASSERT_EQ(linear.size(), static_cast<size_t>(kFrames));
    const Bytes stream = ReadFile(r.file);
    struct Case {
        const char* name;
        bool askFirst;  // a duration query after it grew, before the seek
        bool playbin;   // else filesrc ! qzdemux, whose frames are compared
    };
    const Case cases[] = {
        {"asked", true, false},
        {"sought", false, false},
        {"playbin", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Recorded growing{r.file + "." + k.name, ""};
        // Cut inside a packet, as a writer leaves it; so little that the
        // demuxer reads it all to its end before the rest comes.
        const size_t cut = stream.size() * 20 / 100;
        FILE* f = fopen(growing.file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(stream.data(), 1, cut, f), cut);
        fflush(f);
        gchar* uri = gst_filename_to_uri(growing.file.c_str(), nullptr);
        const std::string playbin =
            std::string("playbin uri=") + uri +
            " video-sink=\"appsink name=v sync=false\" audio-sink=\"fakesink sync=false\"";
        g_free(uri);
        Player p(k.playbin ? playbin : Pulling(growing));
        ASSERT_TRUE(p.Preroll());
        for (int i = 0; i < 250 && !k.playbin; ++i) {
            {
                std::lock_guard<std::mutex> hold(p.watch.lock);
                if (p.watch.eos) {
                    break;
                }
            }
            g_usleep(20000);
        }
        const gint64 before = DurationOf(p.pipeline());
        EXPECT_GT(before, static_cast<gint64>(GST_SECOND / 4));
        EXPECT_LT(before, static_cast<gint64>(2 * GST_SECOND));
        ASSERT_EQ(fwrite(stream.data() + cut, 1, stream.size() - cut, f), stream.size() - cut);
        fclose(f);
        if (k.askFirst) {
            EXPECT_NEAR(static_cast<double>(DurationOf(p.pipeline())),
                        static_cast<double>(kFrames * kFrame), static_cast<double>(kFrame));
        }
        const GstClockTime t = 3700 * GST_MSECOND;
        ASSERT_TRUE(p.Seek(t, GST_SEEK_FLAG_KEY_UNIT));
        const std::vector<GstClockTime> shown = p.Play();
        const size_t key = KeyBefore(linear, t);
        if (!k.playbin) {
            ExpectTail(p.watch.frames, linear, key);
        }
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), linear[key].dts);
        EXPECT_EQ(shown.size(), linear.size() - key);
        EXPECT_NEAR(static_cast<double>(DurationOf(p.pipeline())),
                    static_cast<double>(kFrames * kFrame), static_cast<double>(kFrame));
    }
}

// Audio only. TOLV audio carries times: every second's first audio packet
// is a point to start at, and after a seek the first packet is the one of
// the second at or before the time, with linear playback's times. New and
// Sh audio carries none: the demuxer says it cannot seek, refuses a seek
// and plays on as if none had been asked for.
TEST(Seek, AudioOnlySeeksByTheAudioTimesWhereTheyHaveThem) {
    constexpr int kPackets = 200;  // 20 ms each
    for (const char* format : {"tolv", "new", "sh"}) {
        SCOPED_TRACE(format);
        const Recorded r = Record({format, nullptr, "alaw", 0});
        const std::string pulling = "filesrc location=\"" + r.file +
                                    "\" ! qzdemux name=d d.audio_0 ! queue ! appsink name=v "
                                    "sync=false";
        std::vector<Pushed> linear;
        {
            Player p(pulling, "audio");
            ASSERT_TRUE(p.Preroll());
            p.Play();
            linear = p.watch.frames;
        }
        ASSERT_EQ(linear.size(), static_cast<size_t>(kPackets));
        Player probe(pulling, "audio");
        ASSERT_TRUE(probe.Preroll());
        GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
        gboolean seekable = !g_str_equal(format, "tolv");
        EXPECT_TRUE(gst_element_query(probe.pipeline(), q));
        gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
        gst_query_unref(q);
        if (!g_str_equal(format, "tolv")) {
            EXPECT_FALSE(seekable);
            EXPECT_FALSE(probe.Seek(2 * GST_SECOND, GST_SEEK_FLAG_KEY_UNIT));
            probe.Play();
            ExpectTail(probe.watch.frames, linear, 0);
            continue;
        }
        EXPECT_TRUE(seekable);
        gint64 duration = -1;
        EXPECT_TRUE(gst_element_query_duration(probe.pipeline(), GST_FORMAT_TIME, &duration));
        EXPECT_EQ(duration, static_cast<gint64>(4 * GST_SECOND));
        for (const GstClockTime t : kSeekTimes) {
            for (const GstSeekFlags flags : {GST_SEEK_FLAG_KEY_UNIT, GST_SEEK_FLAG_ACCURATE}) {
                SCOPED_TRACE(::testing::Message()
                             << "seek to " << t / GST_MSECOND << " ms, "
                             << (flags == GST_SEEK_FLAG_KEY_UNIT ? "key unit" : "accurate"));
                Player p(pulling, "audio");
                ASSERT_TRUE(p.Preroll());
                ASSERT_TRUE(p.Seek(t, flags));
                const std::vector<GstClockTime> shown = p.Play();
                // The first packet of the second the time is in.
                size_t from = 0;
                for (size_t i = 0; i < linear.size() && linear[i].pts <= t; ++i) {
                    if (linear[i].pts % GST_SECOND == 0) {
                        from = i;
                    }
                }
                EXPECT_EQ(linear[from].pts, t / GST_SECOND * GST_SECOND);
                ExpectTail(p.watch.frames, linear, from);
                ASSERT_TRUE(p.watch.haveSegment);
                EXPECT_EQ(p.watch.segment.start,
                          flags == GST_SEEK_FLAG_KEY_UNIT ? linear[from].pts : t);
                // (The sink drops the packets that end before the time.)
                constexpr GstClockTime kPacket = 20 * GST_MSECOND;
                ASSERT_FALSE(shown.empty());
                EXPECT_EQ(shown.front(), flags == GST_SEEK_FLAG_KEY_UNIT ? linear[from].pts
                                                                         : t / kPacket * kPacket);
            }
        }
    }
}

TEST(Seek, PlaybinSeeksAndKnowsTheDuration) {
    for (const RecordingCase& c : kRecordings) {
        SCOPED_TRACE(std::string(c.format) + " " + c.encoder + " " + c.audio);
        if (!Available(c)) {
            std::cout << "skipped (no encoder)\n";
            continue;
        }
        const Recorded r = Record(c);
        const std::vector<Pushed> linear = Linear(r);
        ASSERT_EQ(linear.size(), static_cast<size_t>(kFrames));
        Player p("playbin uri=" + r.uri +
                 " video-sink=\"appsink name=v sync=false\" audio-sink=\"fakesink sync=false\"");
        ASSERT_TRUE(p.Preroll());
        gint64 duration = -1;
        ASSERT_TRUE(gst_element_query_duration(p.pipeline(), GST_FORMAT_TIME, &duration));
        EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(kFrames * kFrame),
                    static_cast<double>(kFrame));
        GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
        gboolean seekable = FALSE;
        if (gst_element_query(p.pipeline(), q)) {
            gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
        }
        gst_query_unref(q);
        EXPECT_TRUE(seekable);
        const GstClockTime t = 2 * GST_SECOND + 100 * GST_MSECOND;
        ASSERT_TRUE(p.Seek(t, GST_SEEK_FLAG_KEY_UNIT));
        gint64 position = -1;
        EXPECT_TRUE(gst_element_query_position(p.pipeline(), GST_FORMAT_TIME, &position));
        EXPECT_EQ(static_cast<GstClockTime>(position), linear[KeyBefore(linear, t)].dts);
    }
}

TEST(Seek, DiscovererShowsTheDurationFormatCodecsAndSeekable) {
    const RecordingCase c = kRecordings[0];
    if (!Available(c)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const Recorded r = Record(c);
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, &error);
    ASSERT_NE(discoverer, nullptr) << error->message;
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, r.uri.c_str(), &error);
    ASSERT_NE(info, nullptr) << error->message;
    EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK);
    EXPECT_NEAR(static_cast<double>(gst_discoverer_info_get_duration(info)),
                static_cast<double>(kFrames * kFrame), static_cast<double>(kFrame));
    EXPECT_TRUE(gst_discoverer_info_get_seekable(info));
    const GstTagList* tags = gst_discoverer_info_get_tags(info);
    ASSERT_NE(tags, nullptr);
    gchar* container = nullptr;
    gchar* audio = nullptr;
    EXPECT_TRUE(gst_tag_list_get_string(tags, GST_TAG_CONTAINER_FORMAT, &container));
    EXPECT_STREQ(container, "TOLV");
    EXPECT_TRUE(gst_tag_list_get_string(tags, GST_TAG_AUDIO_CODEC, &audio));
    EXPECT_STREQ(audio, "A-law");
    g_free(container);
    g_free(audio);
    gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
}

// B-frames: a packet carries the second its frame is shown in, and the frame
// shown at a second's start is decoded before the B-frames shown just before
// it. The times never step back (they stepped back a second there), the
// duration is the frames' (long by the B-frames the last second's run takes
// from the second before, as the frame time rule says), and a seek lands on
// linear playback's frames with its times.
TEST(Seek, BFramesShownBeforeASecondsStartNeverStepTheTimesBack) {
    const RecordingCase cases[] = {
        {"tolv", "x264enc", "alaw", 12, 0, 256, 2},
        {"sh", "x264enc", "alaw", 12, 0, 256, 2},
    };
    for (const RecordingCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " with B-frames");
        if (!Available(c)) {
            std::cout << "skipped (no encoder)\n";
            continue;
        }
        const Recorded r = Record(c);
        const std::vector<Pushed> linear = Linear(r);
        ASSERT_EQ(linear.size(), static_cast<size_t>(kFrames));
        // (Decoding order: a frame shown at a second's start is decoded up to
        // two frames early and timed at its second; Sh can repeat a time where
        // two seconds in a row start with frames inside a video packet.)
        ExpectFramesPaced(linear, 3 * kFrame);
        const GstClockTime duration = DiscoveredDuration(r.uri);
        EXPECT_GE(duration + kFrame, kFrames * kFrame);
        EXPECT_LE(duration, (kFrames + c.bframes) * kFrame);
        for (const GstClockTime t : kSeekTimes) {
            SCOPED_TRACE(::testing::Message() << "seek to " << t / GST_MSECOND << " ms");
            Player p(Pulling(r));
            ASSERT_TRUE(p.Preroll());
            ASSERT_TRUE(p.Seek(t, GST_SEEK_FLAG_KEY_UNIT));
            p.Play();
            // (Bytes and decoding times; the presentation times qzdemux leaves
            // to the parser once it has met a B-slice, which a seek meets anew.)
            ExpectTail(p.watch.frames, linear, KeyBefore(linear, t), false);
        }
        // In push mode, by bytes: from the key frame the bytes put the time
        // at, linear playback's times.
        for (const GstClockTime t : {1300 * GST_MSECOND, 3 * GST_SECOND}) {
            SCOPED_TRACE(::testing::Message() << "push mode, seek to " << t / GST_MSECOND << " ms");
            Player p(Pushing(r));
            ASSERT_TRUE(p.Preroll());
            ASSERT_TRUE(p.Seek(t, GST_SEEK_FLAG_KEY_UNIT));
            p.Play();
            const std::vector<Pushed>& got = p.watch.frames;
            ASSERT_FALSE(got.empty());
            size_t from = 0;
            while (from < linear.size() && linear[from].bytes != got.front().bytes) {
                ++from;
            }
            ExpectTail(got, linear, from, false, std::string(c.format) == "sh" ? kFrame : 0);
        }
    }
}

// A recording that starts inside a second (qzmux's default start is the wall
// clock): its first run ends at the next second, so the frames are a frame
// apart throughout, and the duration is the frames' (it was up to a second
// longer). Sh at 48 kbit/s, whose small frames lie inside video packets that
// carry a later frame's time, gives the times TOLV gives the same pictures
// (they ran up to 3 frames late).
TEST(Seek, ARecordingStartingInsideASecondLastsAsLongAsItsFrames) {
    const RecordingCase cases[] = {
        {"tolv", "x264enc", "alaw", 12, 600, 48},
        {"sh", "x264enc", "alaw", 12, 600, 48},
        {"sh", "x264enc", "alaw", 12, 80},
        {"new", "x265enc", "aac", 25, 360},
    };
    std::vector<Pushed> tolv;
    for (const RecordingCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " starting " + std::to_string(c.startMs) +
                     " ms into a second");
        if (!Available(c)) {
            std::cout << "skipped (no encoder)\n";
            continue;
        }
        const Recorded r = Record(c);
        const std::vector<Pushed> linear = Linear(r);
        ASSERT_EQ(linear.size(), static_cast<size_t>(kFrames));
        // (Sh: a frame late where two seconds in a row start with frames that
        // end inside a video packet, as the frame time rule says.)
        const GstClockTime within = std::string(c.format) == "sh" ? kFrame : 0;
        for (size_t i = 0; i < linear.size(); ++i) {
            const GstClockTime want = i * kFrame;
            ASSERT_LE(linear[i].dts, want + within) << "frame " << i;
            ASSERT_GE(linear[i].dts + within, want) << "frame " << i;
        }
        if (std::string(c.format) == "tolv") {
            tolv = linear;
        } else if (c.startMs == 600 && !tolv.empty()) {
            // The same pictures as TOLV's, the same times (to that frame).
            for (size_t i = 0; i < linear.size(); ++i) {
                EXPECT_LE(linear[i].dts, tolv[i].dts + within) << "frame " << i;
            }
        }
        Player p("playbin uri=" + r.uri +
                 " video-sink=\"appsink name=v sync=false\" audio-sink=\"fakesink sync=false\"");
        ASSERT_TRUE(p.Preroll());
        gint64 duration = -1;
        ASSERT_TRUE(gst_element_query_duration(p.pipeline(), GST_FORMAT_TIME, &duration));
        EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(kFrames * kFrame),
                    static_cast<double>(kFrame));
        EXPECT_NEAR(static_cast<double>(DiscoveredDuration(r.uri)),
                    static_cast<double>(kFrames * kFrame), static_cast<double>(kFrame));
        // A seek into the first second and one past it land on linear
        // playback's frames with its times.
        for (const GstClockTime t : {200 * GST_MSECOND, 2100 * GST_MSECOND}) {
            Player seeking(Pulling(r));
            ASSERT_TRUE(seeking.Preroll());
            ASSERT_TRUE(seeking.Seek(t, GST_SEEK_FLAG_KEY_UNIT));
            seeking.Play();
            ExpectTail(seeking.watch.frames, linear, KeyBefore(linear, t));
        }
    }
}

TEST(Seek, ALiveSourceSaysItCannotSeek) {
    const RecordingCase c = kRecordings[0];
    if (!Available(c)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const Recorded r = Record(c);
    const Bytes stream = ReadFile(r.file);
    Player p(
        "appsrc name=src is-live=true format=time caps=\"application/x-qzstream, "
        "format=tolv\" ! qzdemux name=d d.video_0 ! queue ! appsink name=v sync=false "
        "d.audio_0 ! queue ! fakesink sync=false");
    GstElement* src = gst_bin_get_by_name(GST_BIN(p.pipeline()), "src");
    gst_element_set_state(p.pipeline(), GST_STATE_PLAYING);
    gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(stream.data(), stream.size()));
    // Once frames flow the pads answer.
    for (int i = 0; i < 100 && p.watch.frames.size() < 10; ++i) {
        g_usleep(20000);
        std::lock_guard<std::mutex> hold(p.watch.lock);
        if (p.watch.frames.size() >= 10) {
            break;
        }
    }
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
    gboolean seekable = TRUE;
    EXPECT_TRUE(gst_element_query(p.pipeline(), q));
    gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(q);
    EXPECT_FALSE(seekable);
    EXPECT_FALSE(
        gst_element_seek_simple(p.pipeline(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SECOND));
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
}

}  // namespace
// Recordings joined after a later one (a camera's clock reset between them):
// linear playback counts on past the step, so a position in the second part
// has no frame of that time. A seek there is refused before any flush and
// playback goes on to the end; a seek in the first part lands as usual.
TEST(Seek, ASeekPastTheTimesOfRecordingsJoinedAfterALaterOneIsRefused) {
    RecordingCase later = kRecordings[0];
    later.startTime = "2026-12-22 16:40:00";
    if (!Available(later)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const Recorded a = Record(later);
    const Recorded b = Record(kRecordings[0]);
    Recorded joined{a.file + "-joined", ""};
    {
        std::ofstream out(joined.file, std::ios::binary);
        out << std::ifstream(a.file, std::ios::binary).rdbuf()
            << std::ifstream(b.file, std::ios::binary).rdbuf();
    }
    gchar* uri = gst_filename_to_uri(joined.file.c_str(), nullptr);
    joined.uri = uri;
    g_free(uri);
    const std::vector<Pushed> linear = Linear(joined);
    ASSERT_EQ(linear.size(), 2 * static_cast<size_t>(kFrames));
    Player p(Pulling(joined));
    ASSERT_TRUE(p.Preroll());
    const GstClockTime inFirst = 1300 * GST_MSECOND;
    ASSERT_TRUE(p.Seek(inFirst, GST_SEEK_FLAG_KEY_UNIT));
    EXPECT_FALSE(p.Seek(kFrames * kFrame + inFirst, GST_SEEK_FLAG_KEY_UNIT));
    p.Play();
    ExpectTail(p.watch.frames, linear, KeyBefore(linear, inFirst));
}

}  // namespace qzgst_test
