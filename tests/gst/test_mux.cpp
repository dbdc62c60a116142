// qzmux in a harness, on synthetic frames: the record's fields as each
// format carries them (read back with qzread), caps no format can hold
// refused with the reason, frames the library refuses skipped with a
// warning. No encoder is needed, so these also run under the sanitizers.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <random>
#include <thread>

#include "gst_test_util.h"
#include "media/sh_stream_end.h"
#include "qzread.h"
#include "qzstream.h"

namespace qzgst_test {
namespace {

// Tests below expect 352, 288 and 25 as literal numbers, and VideoInputs spaces its frames for 25
// fps, so a change here has to be made there too.
constexpr const char* kVideoCaps =
    "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, width=(int)352, "
    "height=(int)288, framerate=(fraction)25/1";
constexpr const char* kAudioCaps = "audio/x-alaw, rate=(int)8000, channels=(int)1";

struct Input {
    Bytes bytes;
    GstClockTime pts;
    bool key;
    const char* caps = nullptr;  // new caps sent before this frame
    int pauseMs = 0;             // a wait before it, so that the other pad goes ahead
    bool tag = false;            // a tag event sent before it
    // A wait before it until the video pad's thread has pushed all its frames
    // (bounded): as a demuxer feeding both pads waits for room on one.
    bool afterVideo = false;
};

struct MuxResult {
    Bytes stream;
    size_t buffers = 0;
    size_t largestBuffer = 0;
    std::vector<size_t> sizes;  // each output buffer's
    bool eos = false;
    Messages messages;
    GstFlowReturn videoFlow = GST_FLOW_OK;
    bool videoStuck = false;  // an afterVideo wait ran out
};

// A harness on each request pad; each pushes from a thread of its own, since
// the aggregator waits for both before it takes anything.
MuxResult RunMux(const std::vector<std::pair<const char*, const char*>>& properties,
                 const char* videoCaps, const std::vector<Input>& video, const char* audioCaps,
                 const std::vector<Input>& audio, bool audioRequestedFirst = false) {
    MuxResult r;
    GstElement* mux = gst_element_factory_make("qzmux", nullptr);
    for (const auto& [name, value] : properties) {
        gst_util_set_object_arg(G_OBJECT(mux), name, value);
    }
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(mux, bus);
    // The harness on the source pad is the one made first.
    GstHarness* a =
        audioRequestedFirst ? gst_harness_new_with_element(mux, "audio", "src") : nullptr;
    GstHarness* v = gst_harness_new_with_element(mux, "video", a != nullptr ? nullptr : "src");
    if (a == nullptr && audioCaps != nullptr) {
        a = gst_harness_new_with_element(mux, "audio", nullptr);
    }
    GstHarness* out = audioRequestedFirst ? a : v;
    std::atomic<bool> videoPushed{false};
    auto feed = [&videoPushed, &r](GstHarness* h, const char* caps,
                                   const std::vector<Input>& frames, GstFlowReturn* last) {
        gst_harness_set_live(h, FALSE);
        // Pushed by hand: a refused caps event must not abort the harness.
        GstCaps* parsed = gst_caps_from_string(caps);
        gst_pad_push_event(h->srcpad, gst_event_new_caps(parsed));
        gst_caps_unref(parsed);
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(h->srcpad, gst_event_new_segment(&segment));
        for (const Input& in : frames) {
            if (in.pauseMs != 0) {
                g_usleep(static_cast<gulong>(in.pauseMs) * 1000);
            }
            for (int waited = 0; in.afterVideo && !videoPushed && waited < 5000; ++waited) {
                g_usleep(1000);
                r.videoStuck = !videoPushed;
            }
            if (in.tag) {
                gst_pad_push_event(h->srcpad, gst_event_new_tag(gst_tag_list_new(
                                                  GST_TAG_COMMENT, "a frame", nullptr)));
            }
            if (in.caps != nullptr) {
                GstCaps* changed = gst_caps_from_string(in.caps);
                gst_pad_push_event(h->srcpad, gst_event_new_caps(changed));
                gst_caps_unref(changed);
            }
            GstBuffer* b = gst_buffer_new_memdup(in.bytes.data(), in.bytes.size());
            GST_BUFFER_PTS(b) = GST_BUFFER_DTS(b) = in.pts;
            if (!in.key) {
                GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
            }
            const GstFlowReturn ret = gst_harness_push(h, b);
            if (last != nullptr) {
                *last = ret;
            }
            if (ret != GST_FLOW_OK) {
                break;
            }
        }
        if (last != nullptr) {
            videoPushed = true;  // the video pad's
        }
        gst_harness_push_event(h, gst_event_new_eos());
    };
    std::thread audioThread;
    if (a != nullptr) {
        audioThread = std::thread(feed, a, audioCaps, std::cref(audio), nullptr);
    }
    feed(v, videoCaps, video, &r.videoFlow);
    if (audioThread.joinable()) {
        audioThread.join();
    }
    // The aggregator pushes from its own thread: wait for its EOS (bounded).
    for (int i = 0; i < 200 && r.videoFlow == GST_FLOW_OK && !r.eos; ++i) {
        while (GstEvent* e = gst_harness_try_pull_event(out)) {
            r.eos = r.eos || GST_EVENT_TYPE(e) == GST_EVENT_EOS;
            gst_event_unref(e);
        }
        if (!r.eos) {
            g_usleep(20000);
        }
    }
    while (GstBuffer* b = gst_harness_try_pull(out)) {
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            r.stream.insert(r.stream.end(), map.data, map.data + map.size);
            r.largestBuffer = std::max(r.largestBuffer, map.size);
            r.sizes.push_back(map.size);
            gst_buffer_unmap(b, &map);
        }
        ++r.buffers;
        gst_buffer_unref(b);
    }
    DrainBus(bus, r.messages);
    // The harness made first goes last.
    if (audioRequestedFirst) {
        gst_harness_teardown(v);
        gst_harness_teardown(a);
    } else {
        if (a != nullptr) {
            gst_harness_teardown(a);
        }
        gst_harness_teardown(v);
    }
    gst_element_set_bus(mux, nullptr);
    gst_object_unref(bus);
    gst_object_unref(mux);
    return r;
}

std::vector<Input> VideoInputs(int n, uint32_t seed) {
    SourceOptions o;
    o.videoFrames = n;
    // The source is made for its video frames and key flags only; its packed stream is not used.
    o.audioPerVideo = 0;
    o.seed = seed;
    const Source s = MakeSource(o);
    std::vector<Input> in;
    for (size_t i = 0; i < s.video.size(); ++i) {
        // Frames come every 40 ms from 0, in decode order.
        in.push_back({s.video[i], i * GST_SECOND / 25, s.keys[i]});
    }
    return in;
}

std::vector<Input> AudioInputs(int n, size_t size = 160) {
    std::vector<Input> in;
    for (int i = 0; i < n; ++i) {
        // Each frame is filled with one value, counting up from 0xD5 and wrapping to 0 at frame
        // 43, so a swapped or repeated frame shows among up to 256. The 20 ms step suits the
        // default size and stays the same for other sizes.
        in.push_back({Bytes(size, static_cast<uint8_t>(0xD5 + i)),
                      static_cast<GstClockTime>(i) * GST_SECOND / 50, true});
    }
    return in;
}

// The payload is copied out of the packet at once, so it stays usable after the reader is
// destroyed.
struct ReadPacket {
    QZR_Packet p;
    Bytes payload;
};

std::vector<ReadPacket> ReadAll(const Bytes& stream, int format, size_t* problems) {
    std::vector<ReadPacket> out;
    QZR_Reader* r = QZR_Create(format);
    QZR_Packet p;
    QZR_Problem pr;
    *problems = 0;
    // The whole stream goes in with one call, and the loop then takes out packets and problems
    // until nothing is left.
    QZR_Feed(r, stream.data(), stream.size());
    for (bool ended = false;;) {
        const int st = QZR_Next(r, &p, &pr);
        if (st == QZR_PACKET) {
            out.push_back({p, Bytes(p.payload, p.payload + p.payloadSize)});
        } else if (st == QZR_PROBLEM) {
            ++*problems;
        } else if (st == QZR_NEED_DATA && !ended) {
            // The first request for more data is answered by ending the input, after which the
            // reader is asked again for what it still held. A second request, or any other status,
            // leaves the loop.
            QZR_End(r);
            ended = true;
        } else {
            break;
        }
    }
    QZR_Destroy(r);
    return out;
}

std::string Clock(uint32_t packed) {
    const QZR_Time t = QZR_UnpackTime(packed);
    char text[32];
    // Fields are padded to a fixed width, so the text is 19 characters and its first 16 reach to
    // the minute.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

TEST(Mux, EachFormatCarriesTheRecordAsTheCapsAndBuffersSayIt) {
    const std::vector<Input> video = VideoInputs(30, 3);
    const std::vector<Input> audio = AudioInputs(60);
    for (const auto& [name, format] :
         {std::pair{"tolv", QZR_FORMAT_TOLV}, {"new", QZR_FORMAT_NEW}, {"sh", QZR_FORMAT_SH}}) {
        SCOPED_TRACE(name);
        const MuxResult m = RunMux({{"format", name}, {"start-time", "2026-12-22 16:59:59"}},
                                   kVideoCaps, video, kAudioCaps, audio);
        ASSERT_TRUE(m.eos);
        EXPECT_TRUE(m.messages.errors.empty() && m.messages.warnings.empty());
        size_t problems = 0;
        const std::vector<ReadPacket> packets = ReadAll(m.stream, format, &problems);
        EXPECT_EQ(problems, 0u);
        size_t v = 0, au = 0;
        Bytes chunks;
        uint32_t lastNumber = 0;
        for (const ReadPacket& rp : packets) {
            const QZR_Packet& p = rp.p;
            if (p.kind == QZR_KIND_AUDIO) {
                ASSERT_LT(au, audio.size());
                EXPECT_EQ(rp.payload, audio[au].bytes);
                EXPECT_EQ(p.encoding, 14u);  // A-law in every format
                EXPECT_EQ(QZR_SampleRateHz(p.rateCode), 8000u);
                if (format == QZR_FORMAT_TOLV) {
                    EXPECT_EQ(p.number, au + 1) << "frames are numbered from 1";
                    EXPECT_EQ(Clock(p.packedTime),
                              au < 50 ? "2026-12-22 16:59:59" : "2026-12-22 17:00:00");
                }
                if (format != QZR_FORMAT_SH) {
                    // Interleaved by running time, video first on a tie.
                    ASSERT_GE(v, 1u);
                    EXPECT_GE(audio[au].pts, (v - 1) * GST_SECOND / 25);
                    EXPECT_LT(audio[au].pts, v * GST_SECOND / 25);
                }
                ++au;
                continue;
            }
            if (p.kind == QZR_KIND_CHUNK) {
                chunks.insert(chunks.end(), rp.payload.begin(), rp.payload.end());
                EXPECT_EQ(p.number, lastNumber + 1);
                lastNumber = p.number;
                EXPECT_EQ(p.width, 352u);
                EXPECT_EQ(p.height, 288u);
                EXPECT_EQ(p.frameRate, 25u);
                continue;
            }
            ASSERT_LT(v, video.size());
            EXPECT_EQ(rp.payload, video[v].bytes);
            EXPECT_EQ(p.kind == QZR_KIND_KEY, video[v].key) << "frame " << v;
            if (p.kind == QZR_KIND_KEY) {
                EXPECT_EQ(p.width, 352u);
                EXPECT_EQ(p.height, 288u);
                EXPECT_EQ(p.frameRate, 25u);
                EXPECT_EQ(Clock(p.packedTime),
                          v < 25 ? "2026-12-22 16:59:59" : "2026-12-22 17:00:00");
            }
            if (format == QZR_FORMAT_TOLV) {
                EXPECT_EQ(p.number, v + 1) << "frames are numbered from 1";
                if (p.kind == QZR_KIND_KEY) {
                    EXPECT_EQ(p.encoding, 8u);  // H.264 (host code 4) as TOLV writes it
                }
            }
            ++v;
        }
        EXPECT_EQ(au, audio.size());
        if (format == QZR_FORMAT_SH) {
            // The video stream whole, completed so its last frame is kept.
            Bytes joined;
            for (const Input& in : video) {
                joined.insert(joined.end(), in.bytes.begin(), in.bytes.end());
            }
            ASSERT_GT(chunks.size(), joined.size());
            EXPECT_TRUE(std::equal(joined.begin(), joined.end(), chunks.begin()));
            EXPECT_TRUE(qzmedia::EndsWithShStreamEnd(qzmedia::VideoCodec::H264, chunks.data(),
                                                     chunks.size()));
            EXPECT_EQ(chunks.size() % 1024, 0u);
            EXPECT_EQ(m.largestBuffer, 1040u) << "one Sh video packet a buffer: a datagram";
        } else {
            EXPECT_EQ(v, video.size());
        }
        // Which pad was requested first changes nothing, ties included.
        EXPECT_EQ(RunMux({{"format", name}, {"start-time", "2026-12-22 16:59:59"}}, kVideoCaps,
                         video, kAudioCaps, audio, true)
                      .stream,
                  m.stream);
    }
}

// A pad's thread packs what can go and keeps what cannot, going on with its
// next buffer; an event behind buffers it kept (here new caps) takes effect
// after them, as the aggregator's queue orders them, and the stream's end
// lets the last ones go.
TEST(Mux, CapsChangingBehindKeptBuffersApplyAfterThem) {
    std::vector<Input> video = VideoInputs(20, 6);
    for (Input& in : video) {
        in.key = true;  // every frame shows its picture size
    }
    constexpr const char* kLarger =
        "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, width=(int)704, "
        "height=(int)576, framerate=(fraction)25/1";
    video[10].caps = kLarger;
    // The audio pad goes quiet after its first frame, so the video pad's
    // thread keeps frames, and then before the end.
    std::vector<Input> audio = AudioInputs(40);
    audio[1].pauseMs = 200;
    audio.back().pauseMs = 200;
    for (const char* format : {"tolv", "sh"}) {
        SCOPED_TRACE(format);
        const MuxResult m = RunMux({{"format", format}, {"start-time", "2026-12-22 16:59:59"}},
                                   kVideoCaps, video, kAudioCaps, audio);
        ASSERT_TRUE(m.eos);
        EXPECT_TRUE(m.messages.errors.empty());
        size_t problems = 0;
        const std::vector<ReadPacket> packets = ReadAll(
            m.stream, std::string(format) == "sh" ? QZR_FORMAT_SH : QZR_FORMAT_TOLV, &problems);
        EXPECT_EQ(problems, 0u);
        std::vector<uint32_t> widths;  // of each video frame (TOLV) or chunk (Sh)
        size_t au = 0;
        GstClockTime lastVideo = 0;
        for (const ReadPacket& rp : packets) {
            if (rp.p.kind == QZR_KIND_AUDIO) {
                // Interleaved by running time, video first on a tie.
                EXPECT_GE(audio[au].pts, lastVideo);
                ++au;
                continue;
            }
            if (rp.p.kind != QZR_KIND_CHUNK) {
                lastVideo = video[widths.size()].pts;
            }
            widths.push_back(rp.p.width);
        }
        EXPECT_EQ(au, audio.size());
        ASSERT_FALSE(widths.empty());
        if (std::string(format) == "tolv") {
            ASSERT_EQ(widths.size(), video.size());
            for (size_t i = 0; i < widths.size(); ++i) {
                EXPECT_EQ(widths[i], i < 10 ? 352u : 704u) << "frame " << i;
            }
        } else {
            // A chunk carries the size of the frame that completed it.
            EXPECT_EQ(widths.front(), 352u);
            EXPECT_EQ(widths.back(), 704u);
        }
    }
}

// Where a buffer goes to the aggregator's queue behind an event (here a tag
// before each video frame) while the other pad's thread has kept its buffers
// and waits upstream (here for the video pad's thread, as a demuxer waits for
// room on one of its queues), the aggregator's thread packs on: the video
// pad's thread is not left waiting for its buffer to be taken.
TEST(Mux, BuffersBehindEventsGoOnWhileTheOtherPadWaits) {
    std::vector<Input> video = VideoInputs(40, 7);
    for (Input& in : video) {
        in.tag = true;
    }
    // The audio goes on past the video's end (1.6 s): only its last frames
    // wait for the video pad's thread.
    std::vector<Input> audio = AudioInputs(100);
    audio[85].afterVideo = true;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const MuxResult m =
            RunMux({{"start-time", "2026-12-22 16:59:59"}}, kVideoCaps, video, kAudioCaps, audio);
        EXPECT_FALSE(m.videoStuck);
        ASSERT_TRUE(m.eos);
        size_t problems = 0;
        EXPECT_EQ(ReadAll(m.stream, QZR_FORMAT_TOLV, &problems).size(),
                  video.size() + audio.size());
        if (m.videoStuck) {
            break;
        }
    }
}

TEST(Mux, TheDefaultStartTimeIsTheWallClock) {
    // Without properties the output is read back as TOLV, so this also depends on the default
    // format. No audio caps means no audio pad is requested.
    const MuxResult m = RunMux({}, kVideoCaps, VideoInputs(3, 4), nullptr, {});
    size_t problems = 0;
    const std::vector<ReadPacket> packets = ReadAll(m.stream, QZR_FORMAT_TOLV, &problems);
    ASSERT_FALSE(packets.empty());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The stamp is compared in local time, not UTC.
    localtime_r(&now, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
    // (A minute boundary between the two readings would show here.)
    EXPECT_EQ(Clock(packets[0].p.packedTime).substr(0, 16), expected);
}

// What gst-inspect-1.0 shows of the plugin: where it comes from, and each
// element's class as decodebin and the registry sort elements by.
TEST(Plugin, SaysWhereItComesFromAndWhatEachElementIs) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "qzstream");
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(gst_plugin_get_origin(plugin), "qzstream");
    EXPECT_STREQ(gst_plugin_get_package(plugin), "qzstream");
    gst_object_unref(plugin);
    const struct {
        const char* factory;
        const char* klass;
    } elements[] = {{"qzmux", "Codec/Muxer"}, {"qzdemux", "Codec/Demuxer"}};
    for (const auto& e : elements) {
        GstElementFactory* f = gst_element_factory_find(e.factory);
        ASSERT_NE(f, nullptr) << e.factory;
        EXPECT_STREQ(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS), e.klass);
        EXPECT_STREQ(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_AUTHOR),
                     "qzstream developers");
        gst_object_unref(f);
    }
}

// A start-time that is no time is refused when set: a warning, and the
// property keeps its value (it used to fall back to the wall clock unseen).
TEST(Mux, ABadStartTimeIsRefusedAndTheOldOneKept) {
    GstElement* mux = gst_element_factory_make("qzmux", nullptr);
    ASSERT_NE(mux, nullptr);
    int warnings = 0;
    const guint handler = g_log_set_handler(
        nullptr, G_LOG_LEVEL_WARNING,
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
            ++*static_cast<int*>(count);
        },
        &warnings);
    const struct {
        const char* set;
        const char* kept;  // null: empty
        int warnings;
    } steps[] = {
        {"2026-12-22 16:30:00", "2026-12-22 16:30:00", 0},
        {"2026-13-22 16:30:00", "2026-12-22 16:30:00", 1},  // no 13th month
        {"2064-01-01 00:00:00", "2026-12-22 16:30:00", 2},  // past what packets hold
        {"yesterday", "2026-12-22 16:30:00", 3},
        {"", nullptr, 3},  // empty: the wall clock, asked for
        {"1999-12-31 23:59:59", nullptr, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.set);
        g_object_set(mux, "start-time", step.set, nullptr);
        gchar* now = nullptr;
        g_object_get(mux, "start-time", &now, nullptr);
        EXPECT_STREQ(now, step.kept);
        g_free(now);
        EXPECT_EQ(warnings, step.warnings);
    }
    g_log_remove_handler(nullptr, handler);
    gst_object_unref(mux);
}

TEST(Mux, MaxBufferSizeCutsPacketsForDatagrams) {
    const std::vector<Input> video = VideoInputs(10, 5);
    // One start time for both runs: the default, the wall clock, may tick on
    // between them.
    const char* start = "2026-12-22 16:59:59";
    const MuxResult whole =
        RunMux({{"format", "new"}, {"start-time", start}}, kVideoCaps, video, nullptr, {});
    const MuxResult cut =
        RunMux({{"format", "new"}, {"start-time", start}, {"max-buffer-size", "700"}}, kVideoCaps,
               video, nullptr, {});
    // The limit moves only the buffer boundaries; the joined bytes must stay the same.
    EXPECT_EQ(cut.stream, whole.stream);
    // The limit has to be reached exactly, which needs at least one packet longer than 700 bytes
    // among the frames.
    EXPECT_EQ(cut.largestBuffer, 700u);
    EXPECT_GT(cut.buffers, whole.buffers);
}

// Sh video is one 1040-byte packet a buffer, a datagram each, unless
// sh-datagrams is false: then all the packets a frame completed go in one
// buffer, cut by max-buffer-size as TOLV and New are, which sh-datagrams
// leaves alone. The bytes are the same whatever the buffers.
TEST(Mux, ShVideoIsAPacketABufferOrAFrameABuffer) {
    const std::vector<Input> video = VideoInputs(10, 5);
    // One start time for every run: the default, the wall clock, may tick
    // on between them.
    const char* start = "2026-12-22 16:59:59";
    enum Cut { Whole, Pieces, Packets, Frames };
    const struct {
        const char* format;
        const char* maxBufferSize;
        const char* shDatagrams;
        Cut cut;
    } cases[] = {
        {"new", "0", "false", Whole},   {"new", "700", "false", Pieces},
        {"sh", "0", "true", Packets},   {"sh", "5000", "true", Packets},
        {"sh", "700", "true", Pieces},  {"sh", "0", "false", Frames},
        {"sh", "700", "false", Pieces},
    };
    const MuxResult whole =
        RunMux({{"format", "new"}, {"start-time", start}}, kVideoCaps, video, nullptr, {});
    const MuxResult sh =
        RunMux({{"format", "sh"}, {"start-time", start}}, kVideoCaps, video, nullptr, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " max-buffer-size=" + c.maxBufferSize +
                     " sh-datagrams=" + c.shDatagrams);
        const MuxResult m = RunMux({{"format", c.format},
                                    {"start-time", start},
                                    {"max-buffer-size", c.maxBufferSize},
                                    {"sh-datagrams", c.shDatagrams}},
                                   kVideoCaps, video, nullptr, {});
        EXPECT_EQ(m.stream, (std::string(c.format) == "sh" ? sh : whole).stream);
        switch (c.cut) {
            case Whole: EXPECT_EQ(m.buffers, video.size()); break;
            case Pieces:
                EXPECT_EQ(m.largestBuffer, 700u);
                EXPECT_GT(m.buffers, m.stream.size() / 700);
                break;
            case Packets:
                EXPECT_EQ(m.buffers, m.stream.size() / 1040);
                EXPECT_EQ(m.largestBuffer, 1040u);
                break;
            case Frames:
                // At most one a frame, and the end of the stream.
                EXPECT_LE(m.buffers, video.size() + 1);
                EXPECT_GT(m.largestBuffer, 1040u);
                for (size_t size : m.sizes) {
                    EXPECT_EQ(size % 1040, 0u) << "whole packets";
                }
                break;
        }
    }
}

TEST(Mux, CapsNoFormatCanHoldAreRefusedWithTheReason) {
    // Each case breaks one pad's caps and leaves the other null. The sizes follow from the fields:
    // in New, 3840 / 8 = 480 leaves 224 in a byte, times 8 is 1792. In Sh, 1920 / 16 = 120 leaves
    // 56 modulo 64, times 16 is 896, and 50 fps leaves 18 in 5 bits.
    const struct {
        const char* format;
        const char* videoCaps;
        const char* audioCaps;
        const char* reason;
    } cases[] = {
        {"new", "video/x-h264, width=3840, height=2160, framerate=25/1", nullptr,
         "3840x2160 is carried as 1792x112 in New packets (they hold width / 8 and height / 8 in "
         "a byte each)"},
        {"sh", "video/x-h264, width=1920, height=1080, framerate=25/1", nullptr,
         "1920x1080 is carried as 896x1072 in Sh packets (they hold width / 16 modulo 64 and "
         "height / 16 modulo 128)"},
        {"sh", "video/x-h265, width=352, height=288, framerate=50/1", nullptr,
         "50 fps is carried as 18 in Sh packets (they hold 5 bits of it)"},
        {"tolv", "video/x-h264, width=4, height=4, framerate=25/1", nullptr,
         "4x4 is carried as 0x0 in TOLV packets"},
        {"tolv", "video/x-h264, width=352, height=288, framerate=300/1", nullptr,
         "300 fps is carried as 255 in TOLV packets (the frame record holds at most 255; they "
         "hold it in a byte)"},
        {"tolv", nullptr, "audio/x-alaw, rate=12345, channels=1",
         "12345 Hz has no sample-rate code"},
        {"new", nullptr, "audio/mpeg, mpegversion=4, stream-format=adts, rate=96000, channels=2",
         "96000 Hz does not fit the frame record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A null entry gets the good caps instead, so the error can only come from the pad under
        // test.
        const std::string video =
            c.videoCaps != nullptr
                ? std::string(c.videoCaps) + ", stream-format=byte-stream, alignment=au"
                : kVideoCaps;
        const MuxResult m =
            RunMux({{"format", c.format}}, video.c_str(), VideoInputs(3, 6),
                   c.audioCaps != nullptr ? c.audioCaps : kAudioCaps, AudioInputs(3));
        EXPECT_TRUE(m.messages.Failed(c.reason))
            << (m.messages.errors.empty() ? "no error" : m.messages.errors.front());
        if (c.videoCaps != nullptr) {
            // Refused caps show up in the video pushes as well. For the audio cases there is no
            // flow result to check.
            EXPECT_EQ(m.videoFlow, GST_FLOW_NOT_NEGOTIATED);
        }
    }
    // Told to, it packs what the fields carry, as the warning says.
    const struct {
        const char* format;
        int readFormat;
        const char* caps;
        const char* warning;
        uint32_t width, height, fps;
    } allowed[] = {
        {"new", QZR_FORMAT_NEW, "width=3840, height=2160, framerate=25/1",
         "3840x2160 is carried as 1792x112", 1792, 112, 25},
        {"tolv", QZR_FORMAT_TOLV, "width=352, height=288, framerate=300/1",
         "300 fps is carried as 255", 352, 288, 255},
    };
    for (const auto& c : allowed) {
        SCOPED_TRACE(c.warning);
        // The joined caps text is a temporary that lives until the whole statement ends, so its
        // pointer stays valid throughout the run.
        const MuxResult m =
            RunMux({{"format", c.format}, {"allow-truncated-fields", "true"}},
                   (std::string("video/x-h264, stream-format=byte-stream, alignment=au, ") + c.caps)
                       .c_str(),
                   VideoInputs(3, 7), nullptr, {});
        EXPECT_TRUE(m.messages.errors.empty());
        EXPECT_TRUE(m.messages.Warned(c.warning));
        size_t problems = 0;
        const std::vector<ReadPacket> packets = ReadAll(m.stream, c.readFormat, &problems);
        // The count is checked first because packets[0] is read next. That packet holds a key
        // frame, the kind whose size and rate fields the tests rely on.
        ASSERT_EQ(packets.size(), 3u);
        EXPECT_EQ(packets[0].p.width, c.width);
        EXPECT_EQ(packets[0].p.height, c.height);
        EXPECT_EQ(packets[0].p.frameRate, c.fps);
    }
}

TEST(Mux, AFrameTheLibraryRefusesIsSkippedWithAWarning) {
    std::vector<Input> audio = AudioInputs(4);
    audio[1].bytes.assign(70000, 0x11);  // New holds 65535 bytes of audio
    std::vector<Input> video = VideoInputs(4, 8);
    video[2].bytes.assign(QZ_MAX_INPUT_LEN + 1, 0x22);
    const MuxResult m = RunMux({{"format", "new"}}, kVideoCaps, video, kAudioCaps, audio);
    EXPECT_TRUE(
        m.messages.Warned("audio frame 2 (70000 bytes): the New coder refused it (too long "
                          "for the format: New and Sh audio packets hold at most 65535 bytes: "
                          "their length field has 16 bits): skipped"));
    EXPECT_TRUE(m.messages.Warned("video frame 3 (921600 bytes) is larger than the 921599 bytes"));
    EXPECT_TRUE(m.messages.errors.empty());
    size_t problems = 0;
    const std::vector<ReadPacket> packets = ReadAll(m.stream, QZR_FORMAT_NEW, &problems);
    EXPECT_EQ(problems, 0u);
    EXPECT_EQ(packets.size(), 6u);  // 3 video and 3 audio frames
}

// The formats carry one stream of each kind: of two requests for the video
// pad at the same moment exactly one gets it (both used to find no pad yet,
// and both make one).
TEST(Mux, OfTwoRequestsForOnePadAtOnceOneSucceeds) {
    for (int round = 0; round < 200; ++round) {
        GstElement* mux = gst_element_factory_make("qzmux", nullptr);
        ASSERT_NE(mux, nullptr);
        std::atomic<int> ready{0};
        GstPad* pads[2] = {nullptr, nullptr};
        auto request = [&](int i) {
            ++ready;
            while (ready.load() < 2) {
            }
            pads[i] = gst_element_request_pad_simple(mux, "video");
        };
        std::thread a(request, 0), b(request, 1);
        a.join();
        b.join();
        ASSERT_EQ((pads[0] != nullptr) + (pads[1] != nullptr), 1) << "round " << round;
        ASSERT_EQ(GST_ELEMENT(mux)->numsinkpads, 1u);
        for (GstPad* pad : pads) {
            if (pad != nullptr) {
                gst_element_release_request_pad(mux, pad);
                gst_object_unref(pad);
            }
        }
        gst_object_unref(mux);
    }
}

}  // namespace
}  // namespace qzgst_test
