// qzdemux on synthetic streams made with the packing library: what goes in
// comes out, in any cut of the input; damaged, truncated and foreign input
// ends in EOS or a clear error, with warnings that name qzread's offsets; a
// flush starts the reader afresh. No encoder is needed, so these also run
// under the sanitizers.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "gst_test_util.h"
#include "qzstream.h"

namespace qzgst_test {
namespace {

// The returned strings are literals, so callers may keep the pointer. QZ_STREAM_TOLV has no case
// of its own and takes the default branch, as would any unknown value.
const char* CapsOf(int streamType) {
    switch (streamType) {
        case QZ_STREAM_NEW: return "application/x-qzstream, format=(string)new";
        case QZ_STREAM_SH: return "application/x-qzstream, format=(string)sh";
        default: return "application/x-qzstream, format=(string)tolv";
    }
}

// The same input in other pieces gives the same output.
void ExpectSameOutput(const DemuxResult& a, const DemuxResult& b) {
    // Frames are compared by their bytes alone; timestamps, key flags and DISCONT marks are not
    // looked at.
    EXPECT_EQ(BytesOf(a.video), BytesOf(b.video));
    EXPECT_EQ(BytesOf(a.audio), BytesOf(b.audio));
    // Messages are compared by number, not by text, so a warning worded differently in another cut
    // would pass here.
    EXPECT_EQ(a.messages.warnings.size(), b.messages.warnings.size());
    EXPECT_EQ(a.messages.errors.size(), b.messages.errors.size());
    EXPECT_EQ(a.problems, b.problems);
    EXPECT_EQ(a.lostPackets, b.lostPackets);
}

// The run fed in one push is checked in full against the source, then serves as the reference for
// the runs fed in pieces.
TEST(DemuxInput, EachFormatComesOutAsItWentInInAnyCut) {
    for (const int type : {QZ_STREAM_TOLV, QZ_STREAM_NEW, QZ_STREAM_SH}) {
        SCOPED_TRACE(CapsOf(type));
        const Source s = MakeSource({.streamType = type});
        const DemuxResult whole = Demux(s.stream, CapsOf(type));
        // The streamed text is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(whole.messages.warnings.empty()) << whole.messages.warnings.front();
        EXPECT_TRUE(whole.messages.errors.empty());
        EXPECT_TRUE(whole.videoEos && whole.audioEos);
        // These two stop the test on a mismatch, because the loop below indexes s.keys by the
        // position of the frames that came out.
        ASSERT_EQ(BytesOf(whole.video), s.video);
        ASSERT_EQ(BytesOf(whole.audio), s.audio);
        EXPECT_NE(whole.videoCaps.find("video/x-h264"), std::string::npos) << whole.videoCaps;
        EXPECT_NE(whole.videoCaps.find("alignment=(string)au"), std::string::npos);
        EXPECT_NE(whole.videoCaps.find("width=(int)352, height=(int)288"), std::string::npos);
        EXPECT_NE(whole.videoCaps.find("framerate=(fraction)25/1"), std::string::npos);
        EXPECT_NE(whole.audioCaps.find("audio/x-alaw"), std::string::npos) << whole.audioCaps;
        EXPECT_NE(whole.audioCaps.find("rate=(int)8000"), std::string::npos);
        for (size_t i = 0; i < whole.video.size(); ++i) {
            EXPECT_EQ(whole.video[i].key, s.keys[i]) << "frame " << i;
            // Frames are 40 ms apart and time starts at 0, whatever the wall-clock start of the
            // stream: frame 3 is due at 120 ms. Multiplying before dividing keeps the value exact.
            EXPECT_EQ(whole.video[i].pts, i * GST_SECOND / 25) << "frame " << i;
            EXPECT_EQ(whole.video[i].dts, whole.video[i].pts);
            // An undamaged stream has one discontinuity, at its first frame; the damage test below
            // relies on this when it counts them.
            EXPECT_EQ(whole.video[i].discont, i == 0);
        }
        for (size_t i = 0; i < whole.audio.size(); ++i) {
            // 160 bytes of A-law at 8000 Hz last 20 ms, so two audio frames span one video frame.
            EXPECT_EQ(whole.audio[i].pts, i * GST_SECOND / 50) << "audio frame " << i;
        }
        // Pieces of every size, down to single bytes, give the same frames.
        ExpectSameOutput(whole,
                         Demux(s.stream, CapsOf(type), RandomPieces(s.stream.size(), 3000, 7)));
        // With at most 5 bytes a piece, packet headers are themselves split over several buffers.
        ExpectSameOutput(whole, Demux(s.stream, CapsOf(type), RandomPieces(s.stream.size(), 5, 8)));
    }
}

// The caps name no format here, so the element has to find it from the bytes, and the first five
// packets are audio.
TEST(DemuxInput, AStreamStartingWithAudioIsFoundWithoutCaps) {
    for (const int type : {QZ_STREAM_NEW, QZ_STREAM_SH}) {
        const Source s = MakeSource({.streamType = type, .videoFrames = 12, .audioLead = 5});
        const DemuxResult r = Demux(s.stream, "application/x-qzstream");
        EXPECT_EQ(BytesOf(r.video), s.video) << CapsOf(type);
        EXPECT_EQ(BytesOf(r.audio), s.audio) << CapsOf(type);
    }
}

// Two Sh recordings one after the other (`cat a.sh b.sh`, or a sender that
// restarted): the numbers begin again, which is no loss, and both play.
TEST(DemuxInput, ShRecordingsJoinedAreARestartNotLoss) {
    const Source s = MakeSource({.streamType = QZ_STREAM_SH, .videoFrames = 60});
    size_t videoPackets = 0;
    for (const Packet& p : s.packets) {
        videoPackets += p.video;
    }
    ASSERT_GT(videoPackets, 64u);  // more than the window of late numbers
    Bytes joined = s.stream;
    joined.insert(joined.end(), s.stream.begin(), s.stream.end());
    const DemuxResult r = Demux(joined, CapsOf(QZ_STREAM_SH));
    EXPECT_EQ(r.lostPackets, 0u);
    EXPECT_EQ(r.restarts, 1u);
    EXPECT_TRUE(r.messages.Warned("the sender restarted at byte " +
                                  std::to_string(s.stream.size()) +
                                  ": Sh video packet numbers begin again at"))
        << (r.messages.warnings.empty() ? std::string() : r.messages.warnings[0]);
    std::vector<Bytes> both = s.video;
    both.insert(both.end(), s.video.begin(), s.video.end());
    EXPECT_EQ(BytesOf(r.video), both);
}

// Datagrams that only came out of order (each Sh packet a buffer, as udpsrc
// gives them, shuffled within groups of 8): the video packets are put back by
// their numbers, so nothing is lost or damaged. TOLV datagrams shuffled are
// damage, and said so.
TEST(DemuxInput, ShuffledShDatagramsArePutBackInOrder) {
    const Source s = MakeSource({.streamType = QZ_STREAM_SH, .videoFrames = 40});
    static const size_t order[8] = {3, 1, 2, 0, 7, 5, 6, 4};
    Bytes shuffled;
    std::vector<size_t> pieces;
    for (size_t g = 0; g < s.packets.size(); g += 8) {
        for (size_t k : order) {
            const size_t i = g + k < s.packets.size() ? g + k : s.packets.size();
            if (i == s.packets.size()) {
                continue;
            }
            const Packet& p = s.packets[i];
            shuffled.insert(shuffled.end(),
                            s.stream.begin() + static_cast<std::ptrdiff_t>(p.offset),
                            s.stream.begin() + static_cast<std::ptrdiff_t>(p.offset + p.size));
            pieces.push_back(p.size);
        }
    }
    ASSERT_EQ(shuffled.size(), s.stream.size());
    const DemuxResult r = Demux(shuffled, CapsOf(QZ_STREAM_SH), pieces);
    EXPECT_EQ(r.problems, 0u);
    EXPECT_EQ(r.lostPackets, 0u);
    EXPECT_EQ(BytesOf(r.video), s.video);
    EXPECT_EQ(r.audio.size(), s.audio.size());
    // The same bytes in pieces that are not datagrams: read as they are.
    const DemuxResult asFile = Demux(shuffled, CapsOf(QZ_STREAM_SH));
    EXPECT_GT(asFile.problems, 0u);

    // TOLV is a byte stream cut into datagrams: two of them swapped is damage.
    const Source t = MakeSource({.streamType = QZ_STREAM_TOLV});
    const size_t cut = 1000;
    Bytes swapped = t.stream;
    std::swap_ranges(swapped.begin() + 5 * cut, swapped.begin() + 6 * cut,
                     swapped.begin() + 6 * cut);
    std::vector<size_t> datagrams(t.stream.size() / cut, cut);
    datagrams.push_back(t.stream.size() % cut);
    const DemuxResult tolv = Demux(swapped, CapsOf(QZ_STREAM_TOLV), datagrams);
    EXPECT_GT(tolv.problems, 0u);
    EXPECT_TRUE(tolv.messages.Warned("damaged stream at byte"));
}

// One way to damage a stream and what may follow from it. The two frame counts are upper bounds,
// while lostPackets must match exactly.
struct DamageCase {
    const char* name;
    int streamType;
    // Damages the stream; returns the text a warning must hold.
    std::function<std::string(const Source&, Bytes&)> damage;
    size_t videoLost;  // at most
    size_t audioLost;
    guint64 lostPackets;
    bool videoAfter;  // video frames follow the damage, the first marked DISCONT
};

// The first packet of a kind after `skip` others of it.
const Packet& NthPacket(const Source& s, bool video, size_t skip) {
    // The count goes down only on packets of the wanted kind, since && skips the decrement for the
    // others. With skip 2 the matching packets see 2, 1 and 0, and the third is returned.
    for (const Packet& p : s.packets) {
        if (p.video == video && skip-- == 0) {
            return p;
        }
    }
    // With too few packets of the kind the last packet of either kind is returned. The list must
    // not be empty, and the reference lives only as long as the source.
    return s.packets.back();
}

// The closing colon keeps a shorter offset from matching the start of a longer one: "at byte 12:"
// is not part of "at byte 123:".
std::string At(uint64_t offset) {
    return "at byte " + std::to_string(offset) + ":";
}

TEST(DemuxInput, DamagedStreamsWarnAtTheOffsetAndGoOn) {
    const DamageCase cases[] = {
        {"TOLV header checksum", QZ_STREAM_TOLV,
         [](const Source& s, Bytes& b) {
             const Packet& p = NthPacket(s, true, 5);
             b[p.offset + 23] ^= 0x40;
             return At(p.offset + 23) + " checksum";
         },
         1, 0, 1, true},  // its frame number is missing
        {"TOLV trailer", QZ_STREAM_TOLV,
         [](const Source& s, Bytes& b) {
             const Packet& p = NthPacket(s, false, 3);
             b[p.offset + p.size - 8] = 'X';
             return At(p.offset + p.size - 8) + " trailer magic";
         },
         0, 1, 1, false},
        {"TOLV cut inside the last packet", QZ_STREAM_TOLV,
         [](const Source& s, Bytes& b) {
             const Packet& p = s.packets.back();
             b.resize(p.offset + p.size / 2);
             return At(p.offset) + " truncated";
         },
         0, 1, 0, false},
        {"New length beyond any frame", QZ_STREAM_NEW,
         [](const Source& s, Bytes& b) {
             const Packet& p = NthPacket(s, true, 4);  // a predicted frame
             b[p.offset + 7] = 0x7F;
             return At(p.offset + 4) + " payload length";
         },
         1, 1, 0, true},
        {"New bytes lost inside a frame", QZ_STREAM_NEW,
         [](const Source& s, Bytes& b) {
             // The frame's length takes the next packet's bytes as its own:
             // only the bytes after it show the damage.
             const Packet& p = NthPacket(s, true, 7);
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(p.offset + 100),
                     b.begin() + static_cast<std::ptrdiff_t>(p.offset + 150));
             return "the packet at byte " + std::to_string(p.offset) +
                    " is left out: no packet starts where it ends";
         },
         2, 2, 0, true},
        {"New garbage before the stream", QZ_STREAM_NEW,
         [](const Source&, Bytes& b) {
             b.insert(b.begin(), 100, 0x55);
             return At(0) + " 100 bytes that start no packet";
         },
         0, 0, 0, false},
        {"Sh video packet lost", QZ_STREAM_SH,
         [](const Source& s, Bytes& b) {
             const Packet& p = NthPacket(s, true, 9);
             const Packet& next = NthPacket(s, true, 10);  // audio may lie between
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(p.offset),
                     b.begin() + static_cast<std::ptrdiff_t>(p.offset + p.size));
             return std::string("1 Sh video packet lost before byte ") +
                    std::to_string(next.offset - p.size);
         },
         6, 0, 1, true},
        {"Sh bytes lost inside a video packet", QZ_STREAM_SH,
         [](const Source& s, Bytes& b) {
             const Packet& p = NthPacket(s, true, 6);
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(p.offset + 500),
                     b.begin() + static_cast<std::ptrdiff_t>(p.offset + 520));
             return "the packet at byte " + std::to_string(p.offset) +
                    " is left out: no packet starts where it ends";
         },
         6, 2, 1, true},
        {"Sh reserved bits set", QZ_STREAM_SH,
         [](const Source& s, Bytes& b) {
             const Packet& p = NthPacket(s, true, 12);
             b[p.offset + 4] = 1;
             return At(p.offset + 4) + " reserved bits";
         },
         6, 1, 1, true},
        {"Sh cut inside the last video packet", QZ_STREAM_SH,
         [](const Source& s, Bytes& b) {
             const Packet& p = NthPacket(s, true, 0);
             const Packet* last = &p;
             for (const Packet& q : s.packets) {
                 last = q.video ? &q : last;
             }
             b.resize(last->offset + 500);
             return At(last->offset) + " truncated";
         },
         6, 2, 0, false},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Source s = MakeSource({.streamType = c.streamType});
        Bytes damaged = s.stream;
        const std::string warning = c.damage(s, damaged);
        const DemuxResult r = Demux(damaged, CapsOf(c.streamType));
        EXPECT_TRUE(r.messages.Warned(warning))
            << "no warning with \"" << warning << "\" among " << r.messages.warnings.size()
            << (r.messages.warnings.empty() ? std::string() : ": " + r.messages.warnings[0]);
        EXPECT_TRUE(r.messages.errors.empty());
        EXPECT_TRUE(r.videoEos && r.audioEos);
        EXPECT_GE(r.problems, 1u);
        EXPECT_EQ(r.lostPackets, c.lostPackets);
        // What comes out is what went in, less the damaged frames.
        EXPECT_TRUE(IsSubsequence(BytesOf(r.video), s.video));
        EXPECT_TRUE(IsSubsequence(BytesOf(r.audio), s.audio));
        EXPECT_GE(r.video.size() + c.videoLost, s.video.size());
        EXPECT_GE(r.audio.size() + c.audioLost, s.audio.size());
        if (c.videoAfter) {
            size_t disconts = 0;
            for (const Frame& f : r.video) {
                disconts += f.discont ? 1 : 0;
            }
            EXPECT_GE(disconts, 2u) << "the frame after the damage is marked DISCONT";
        }
        ExpectSameOutput(
            r, Demux(damaged, CapsOf(c.streamType), RandomPieces(damaged.size(), 1500, 11)));
    }
}

TEST(DemuxInput, InputWithoutPacketsEndsInAClearError) {
    // The seed is fixed, so the noise is the same on every run and a failure can be repeated.
    std::mt19937 rng(5);
    Bytes noise(65536);
    for (uint8_t& b : noise) {
        b = static_cast<uint8_t>(rng());
    }
    const struct {
        const char* name;
        Bytes stream;
        const char* caps;
        const char* error;
    } cases[] = {
        {"noise read as TOLV", noise, "application/x-qzstream, format=(string)tolv",
         "the stream holds no TOLV, New or Sh video or audio packet"},
        {"noise of no format", noise, "application/x-qzstream", "not a TOLV, New or Sh stream"},
        {"nothing at all", Bytes{}, "application/x-qzstream, format=(string)sh",
         "the stream holds no TOLV, New or Sh video or audio packet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No pieces of at least one byte add up to 0, so the empty stream gets an empty list,
        // which Demux treats as feeding all at once. The error then has to come with nothing but
        // EOS to go on.
        const DemuxResult r = Demux(c.stream, c.caps, RandomPieces(c.stream.size(), 4000, 3));
        EXPECT_TRUE(r.messages.Failed(c.error))
            << (r.messages.errors.empty() ? "no error" : r.messages.errors[0]);
        EXPECT_TRUE(r.video.empty() && r.audio.empty());
    }
}

TEST(DemuxInput, HeavilyDamagedStreamsStillEnd) {
    for (const int type : {QZ_STREAM_TOLV, QZ_STREAM_NEW, QZ_STREAM_SH}) {
        SCOPED_TRACE(CapsOf(type));
        const Source s = MakeSource({.streamType = type, .videoFrames = 60});
        Bytes damaged = s.stream;
        for (size_t i = 50; i < damaged.size(); i += 101) {
            // One byte in 101 is changed, by a mask that varies with its position: at index 50
            // (0x32) it is 0x68. Where the index ends in 0x5A the mask is 0 and the byte stays.
            damaged[i] = static_cast<uint8_t>(damaged[i] ^ (i & 0xFF) ^ 0x5A);
        }
        const DemuxResult r = Demux(damaged, CapsOf(type), RandomPieces(damaged.size(), 900, 4));
        EXPECT_TRUE(r.messages.errors.empty());
        // Either kind may be damaged so badly that its pad never appears, so EOS on one pad is
        // enough.
        EXPECT_TRUE(r.videoEos || r.audioEos);
        EXPECT_GT(r.problems, 0u);
    }
}

// A lossy link must not flood the bus: the first ten damaged places are
// told one by one, the rest in a summary (at the end here, as the run is
// short), and the properties count them all.
TEST(DemuxInput, DamageWarningsStopAfterTheFirstTenAndEndInASummary) {
    const Source s = MakeSource({.streamType = QZ_STREAM_TOLV, .videoFrames = 40});
    Bytes damaged = s.stream;
    size_t places = 0, videoPackets = 0;
    for (const Packet& p : s.packets) {
        if (p.video && videoPackets++ % 2 == 1) {
            damaged[p.offset + 23] ^= 0x40;  // the header checksum
            ++places;
        }
    }
    for (const std::vector<size_t>& pieces :
         {std::vector<size_t>{}, RandomPieces(damaged.size(), 700, 9)}) {
        const DemuxResult r = Demux(damaged, CapsOf(QZ_STREAM_TOLV), pieces);
        EXPECT_EQ(r.problems, places);
        ASSERT_EQ(r.messages.warnings.size(), 11u);
        EXPECT_NE(r.messages.warnings[9].find("checksum"), std::string::npos)
            << r.messages.warnings[9];
        // Each damaged frame but the last is missed by its number too.
        const size_t lost = places - 1;
        EXPECT_NE(r.messages.warnings[10].find(std::to_string(places + lost - 10) +
                                               " more damaged places in the stream (" +
                                               std::to_string(places) + " problems and " +
                                               std::to_string(lost) + " lost packets"),
                  std::string::npos)
            << r.messages.warnings[10];
        EXPECT_TRUE(r.videoEos && r.audioEos);
    }
}

// A key frame beside audio waits for the packet after it; where it is the
// last packet of its buffer, it must outlive that buffer.
TEST(DemuxInput, AKeyFrameEndingItsBufferKeepsItsBytes) {
    const Source s = MakeSource({.streamType = QZ_STREAM_TOLV, .videoFrames = 30});
    std::vector<size_t> pieces;
    for (const Packet& p : s.packets) {
        pieces.push_back(p.size);  // every packet a buffer of its own
    }
    const DemuxResult r = Demux(s.stream, CapsOf(QZ_STREAM_TOLV), pieces);
    ASSERT_EQ(r.video.size(), s.video.size());
    for (size_t i = 0; i < s.video.size(); ++i) {
        EXPECT_EQ(r.video[i].bytes, s.video[i]) << "frame " << i;
    }
}

TEST(DemuxInput, AFlushStartsTheReaderAfresh) {
    const Source s = MakeSource({.streamType = QZ_STREAM_TOLV, .videoFrames = 20});
    GstElement* demux = gst_element_factory_make("qzdemux", nullptr);
    GstBus* bus = gst_bus_new();
    // The test keeps a bus of its own on the element, so that warnings can be read after the run.
    gst_element_set_bus(demux, bus);
    GstHarness* out = nullptr;
    // The source pads do not exist yet, so the handler must be connected before any data goes in.
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. An
    // audio pad gets no harness.
    g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement* e, GstPad* pad, gpointer p) {
                         if (g_str_has_prefix(GST_PAD_NAME(pad), "video")) {
                             *static_cast<GstHarness**>(p) =
                                 gst_harness_new_with_element(e, nullptr, GST_PAD_NAME(pad));
                         }
                     }),
                     &out);
    GstHarness* in = gst_harness_new_with_element(demux, "sink", nullptr);
    gst_harness_set_src_caps_str(in, CapsOf(QZ_STREAM_TOLV));
    // Half a stream, cut inside a packet, then a seek's flush and the stream
    // from its start: without a fresh reader the cut packet would be damage.
    const size_t half = s.packets[s.packets.size() / 2].offset + 10;
    gst_harness_push(in, gst_buffer_new_memdup(s.stream.data(), half));
    // The first push must already have brought up the video pad; the calls below need its harness.
    ASSERT_NE(out, nullptr);
    const guint before = gst_harness_buffers_in_queue(out);
    gst_harness_push_event(in, gst_event_new_flush_start());
    gst_harness_push_event(in, gst_event_new_flush_stop(TRUE));
    // A flush discards the segment, so a new one in bytes has to come before the next buffer.
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    gst_harness_push_event(in, gst_event_new_segment(&segment));
    gst_harness_push(in, gst_buffer_new_memdup(s.stream.data(), s.stream.size()));
    gst_harness_push_event(in, gst_event_new_eos());

    // (Whether the harness keeps what came before the flush does not matter.)
    guint queued = gst_harness_buffers_in_queue(out);
    ASSERT_GE(queued, s.video.size());
    EXPECT_LE(queued, before + s.video.size());
    // Frames from before the flush stand at the head of the queue. Taking them off until 20 are
    // left makes the loop below start at the first frame of the second pass.
    for (; queued > s.video.size(); --queued) {
        gst_buffer_unref(gst_harness_pull(out));
    }
    for (size_t i = 0; i < s.video.size(); ++i) {
        GstBuffer* b = gst_harness_pull(out);
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(b, &map, GST_MAP_READ));
        EXPECT_EQ(Bytes(map.data, map.data + map.size), s.video[i]);
        EXPECT_EQ(GST_BUFFER_PTS(b), i * GST_SECOND / 25) << "timestamps start again from 0";
        gst_buffer_unmap(b, &map);
        gst_buffer_unref(b);
    }
    Messages messages;
    DrainBus(bus, messages);
    EXPECT_TRUE(messages.warnings.empty()) << messages.warnings.front();
    // The input harness was made first and goes last, after the one on the pad that appeared
    // later.
    gst_harness_teardown(out);
    gst_harness_teardown(in);
    gst_element_set_bus(demux, nullptr);
    gst_object_unref(bus);
    gst_object_unref(demux);
}

}  // namespace
}  // namespace qzgst_test
