// The elements among the system's encoders, parsers and decoders: round
// trips through qzmux and qzdemux, playback through decodebin and playbin by
// type finding alone, interchange with qzpack and qzdump, and live streams
// over UDP on localhost, with datagrams lost on the way.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "gst_test_util.h"

namespace qzgst_test {
namespace {

// One frame at the 25 fps that VideoSource asks for: 40 ms. It is both the step expected between
// decode times and the tolerance allowed on presentation times.
constexpr GstClockTime kFrame = GST_SECOND / 25;

// GstClockTime is unsigned, so a plain a - b would wrap to a huge value whenever b is the later
// one.
GstClockTime Distance(GstClockTime a, GstClockTime b) {
    return a > b ? a - b : b - a;
}

std::string StreamCaps(const std::string& format) {
    return "application/x-qzstream, format=(string)" + format;
}

// ---- what the recordings are made of ----

enum class Video { H264, H264BFrames, H265 };
// None is for Recording, which then builds no audio branch at all. It must not reach AudioSource,
// whose default case would build an AAC encoder for it.
enum class Audio { None, ALaw, MuLaw, Aac };

// The result is pasted into both the parser's name and the caps: "h264" gives h264parse and
// video/x-h264. The B-frame variant is H.264 like the plain one; only its encoder settings differ.
const char* CodecOf(Video v) {
    return v == Video::H265 ? "h265" : "h264";
}

// The key-int-max values bound how far apart key frames are, and tests that join a stream late or
// lose part of it lean on that: with 10, a decoder waits at most 10 frames for a place to start.
// zerolatency keeps B-frames out, so only H264BFrames has presentation times that differ from
// decode times.
const char* EncoderOf(Video v) {
    switch (v) {
        case Video::H264:
            return "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 bitrate=512";
        case Video::H264BFrames:
            // The encoder's own B-frames: decode and display order differ.
            return "x264enc speed-preset=ultrafast bframes=2 b-adapt=false key-int-max=12 "
                   "bitrate=512";
        case Video::H265:
            return "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=10 bitrate=512";
    }
    return "";
}

// A piece of a launch line with no "!" at its end, so that a caller can go on with a tee or a mux.
// With live set the source makes frames at clock speed, 30 frames in 1.2 s; otherwise it runs as
// fast as the encoder allows. The parser and the caps after it fix the output to one whole access
// unit a buffer, which the frame-by-frame comparisons need.
std::string VideoSource(Video v, int frames, bool live = false) {
    return std::string("videotestsrc") + (live ? " is-live=true" : "") +
           " num-buffers=" + std::to_string(frames) +
           " ! video/x-raw,format=I420,width=352,height=288,framerate=25/1 ! " + EncoderOf(v) +
           " ! " + CodecOf(v) + "parse ! video/x-" + CodecOf(v) +
           ",stream-format=byte-stream,alignment=au";
}

// Audio lasting `seconds`: G.711 in 20 ms frames at 8000 Hz, AAC at 16000 Hz.
std::string AudioSource(Audio a, double seconds, bool live = false) {
    const bool aac = a == Audio::Aac;
    const int perBuffer = aac ? 1024 : 160;
    const int rate = aac ? 16000 : 8000;
    // Cut down to whole buffers, so the audio never outlasts `seconds`. For 40 video frames (1.6
    // s), G.711 gives 1.6 * 8000 / 160 = 80 buffers and AAC gives 1.6 * 16000 / 1024 = 25.
    const int buffers = static_cast<int>(seconds * rate / perBuffer);
    std::string s = std::string("audiotestsrc") + (live ? " is-live=true" : "") +
                    " num-buffers=" + std::to_string(buffers) +
                    " samplesperbuffer=" + std::to_string(perBuffer) +
                    " ! audio/x-raw,rate=" + std::to_string(rate) + ",channels=1 ! ";
    switch (a) {
        case Audio::ALaw: return s + "alawenc";
        case Audio::MuLaw: return s + "mulawenc";
        default: return s + "avenc_aac ! aacparse ! audio/mpeg,mpegversion=4,stream-format=adts";
    }
}

// Looks for the video encoder and, for AAC, the audio encoder only. The G.711 encoders, the
// parsers and the decoders are not checked, so their absence does not lead to a skip.
bool Available(Video v, Audio a) {
    return HasElement(v == Video::H265 ? "x265enc" : "x264enc") &&
           (a != Audio::Aac || HasElement("avenc_aac"));
}

// A recording of `frames` video frames (and audio as long) into `sink`,
// with the encoders' output kept in the appsinks video_in and audio_in.
std::string Recording(const std::string& format, Video v, Audio a, int frames,
                      const std::string& sink) {
    // Each tee branch has a queue, and so a thread, of its own: a tee pushes to its branches in
    // turn, and an appsink holding its first buffer until the pipeline plays would otherwise keep
    // the mux branch from getting any. "mux" is named here before it is created at the end of the
    // line, which the launch syntax allows.
    std::string d = VideoSource(v, frames) +
                    " ! tee name=vt vt. ! queue ! appsink name=video_in vt. ! queue ! mux.video ";
    // Without audio the mux's audio pad is never requested, so the mux has no second input to wait
    // for. There is no audio_in sink either, and a caller must not ask for it.
    if (a != Audio::None) {
        d += AudioSource(a, frames / 25.0) +
             " ! tee name=at at. ! queue ! appsink name=audio_in at. ! queue ! mux.audio ";
    }
    // A fixed start time keeps the wall clock out of the recorded bytes. The quotes are needed
    // because the value holds a space, where the launch syntax would otherwise end the property.
    return d + "qzmux name=mux format=" + format + " start-time=\"2026-12-22 16:30:00\" ! " + sink;
}

// ---- round trips ----

struct RoundTripCase {
    const char* format;
    Video video;
    Audio audio;
};

TEST(RoundTrip, FramesComeBackByteEqualInOrderWithFlagsAndTimes) {
    // Sh meets all three kinds of video and all three audio codecs. It is the format that carries
    // video as a run of fixed-size chunks, so the demuxer has to find the frame borders itself,
    // where a TOLV or New packet holds one frame.
    const RoundTripCase cases[] = {
        {"tolv", Video::H264, Audio::ALaw},       {"new", Video::H264, Audio::MuLaw},
        {"sh", Video::H264, Audio::Aac},          {"tolv", Video::H265, Audio::Aac},
        {"sh", Video::H265, Audio::ALaw},         {"new", Video::H264BFrames, Audio::ALaw},
        {"sh", Video::H264BFrames, Audio::MuLaw},
    };
    for (const RoundTripCase& c : cases) {
        const std::string name = std::string(c.format) + " " + EncoderOf(c.video);
        SCOPED_TRACE(name);
        // Skips this case only: GTEST_SKIP would end the test at the first missing encoder,
        // leaving out later cases that could run.
        if (!Available(c.video, c.audio)) {
            std::cout << "skipped (no encoder): " << name << "\n";
            continue;
        }
        // The encoder's output and the muxed stream are taken from the same run, so the frames
        // compared below are the very ones the mux was given.
        const PipelineResult rec =
            RunPipeline(Recording(c.format, c.video, c.audio, 40, "appsink name=out"),
                        {"video_in", "audio_in", "out"});
        ASSERT_TRUE(rec.eos) << (rec.messages.errors.empty() ? "" : rec.messages.errors[0]);
        // What follows << is evaluated only when the expectation fails, so front() is not called
        // on an empty list. The same holds for the other messages streamed this way.
        EXPECT_TRUE(rec.messages.warnings.empty()) << rec.messages.warnings.front();
        const std::vector<Frame>& videoIn = rec.sinks.at("video_in");
        const std::vector<Frame>& audioIn = rec.sinks.at("audio_in");
        const Bytes stream = Concat(rec.sinks.at("out"));
        // The caps name the format, so nothing here depends on type finding. The stream goes in as
        // pieces that take no notice of where packets begin or end, so the demuxer must put
        // packets together across buffers.
        const DemuxResult d =
            Demux(stream, StreamCaps(c.format).c_str(), RandomPieces(stream.size(), 5000, 21));
        EXPECT_TRUE(d.messages.warnings.empty()) << d.messages.warnings.front();
        EXPECT_TRUE(d.messages.errors.empty());
        // An ASSERT, as is the audio one below: the loops further down index the input by the
        // output's size, which is only in range once the two lists are known to be equally long.
        ASSERT_EQ(BytesOf(d.video), BytesOf(videoIn));
        ASSERT_EQ(BytesOf(d.audio), BytesOf(audioIn));
        EXPECT_NE(d.videoCaps.find(std::string("video/x-") + CodecOf(c.video)), std::string::npos)
            << d.videoCaps;

        const bool bFrames = c.video == Video::H264BFrames;
        // Set when some input frame is shown at another time than it is decoded. Comparing it with
        // bFrames after the loop proves that the B-frame cases really contain reordering and that
        // the others, whose presentation times are checked, contain none.
        bool reordered = false;
        for (size_t i = 0; i < d.video.size(); ++i) {
            EXPECT_EQ(d.video[i].key, videoIn[i].key) << "frame " << i;
            // The formats carry decode order and a frame rate: DTS count frames.
            EXPECT_EQ(d.video[i].dts, i * kFrame) << "frame " << i;
            reordered = reordered || videoIn[i].pts != videoIn[i].dts;
            if (!bFrames) {
                EXPECT_LE(Distance(d.video[i].pts, videoIn[i].pts), kFrame) << "frame " << i;
            }
        }
        // With B-frames the display order is the decoder's to find (DTS only);
        // the playback test below shows it does.
        EXPECT_EQ(reordered, bFrames);
        // Audio times may be off by one audio frame or one video frame, whichever is longer: G.711
        // frames last 20 ms, so 40 ms is allowed, while AAC frames last 1024 / 16000 s, so 64 ms
        // is. The test for empty keeps audioIn[0] from reading past the end.
        const GstClockTime audioFrame = audioIn.empty() ? 0 : audioIn[0].duration;
        for (size_t i = 0; i < d.audio.size(); ++i) {
            EXPECT_LE(Distance(d.audio[i].pts, audioIn[i].pts), std::max(audioFrame, kFrame))
                << "audio frame " << i;
        }
    }
}

// ---- playback by type finding ----

TEST(Playback, DecodebinAndPlaybinPlayEachFormatFoundByTypeFinding) {
    if (!Available(Video::H264, Audio::ALaw)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const std::string dir = WorkDir("playback");
    for (const char* format : {"tolv", "new", "sh"}) {
        SCOPED_TRACE(format);
        const std::string file = dir + "/rec." + format;
        // The stream goes to a file here, so there is no "out" sink to collect. The frames and
        // audio kept from the encoders' side are the measure for what each player delivers.
        const PipelineResult rec = RunPipeline(
            Recording(format, Video::H264, Audio::ALaw, 30, "filesink location=\"" + file + "\""),
            {"video_in", "audio_in"});
        ASSERT_TRUE(rec.eos);
        const size_t frames = rec.sinks.at("video_in").size();
        const Bytes audio = Concat(rec.sinks.at("audio_in"));
        // playbin takes a URI where filesrc takes a plain path. The string is allocated for the
        // caller and freed after the loop over the players.
        gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
        // decodebin makes its pads only once it knows the streams, so the links wait for them, and
        // the raw caps on each branch decide which pad goes where. playbin does its own linking
        // and only has its sinks replaced, under the same names "v" and "a", so one set of checks
        // serves both.
        for (const std::string& player :
             {"filesrc location=\"" + file +
                  "\" ! decodebin name=d d. ! queue ! video/x-raw ! appsink name=v d. ! queue ! "
                  "audio/x-raw ! appsink name=a",
              std::string("playbin uri=") + uri +
                  " video-sink=\"appsink name=v\" audio-sink=\"appsink name=a\""}) {
            SCOPED_TRACE(player);
            const PipelineResult play = RunPipeline(player, {"v", "a"});
            EXPECT_TRUE(play.eos) << (play.messages.errors.empty() ? "" : play.messages.errors[0]);
            EXPECT_EQ(play.sinks.at("v").size(), frames);
            // A-law has one byte a sample and the decoded audio two, so the count of samples must
            // equal the count of encoded bytes. 30 video frames bring 1.2 s of audio: 9600 bytes
            // in, 19200 bytes out, 9600 samples.
            size_t samples = 0;
            for (const Frame& f : play.sinks.at("a")) {
                samples += f.bytes.size() / 2;  // S16 from the A-law decoder
            }
            EXPECT_EQ(samples, audio.size());
        }
        g_free(uri);
    }
}

// A recording cut at any byte (a live feed joined mid-way, `dd` of a
// capture) is typefound as what it is and plays on from its first whole
// packet, with its audio: not as raw H.264 without it.
TEST(Playback, ARecordingCutAtAnyBytePlaysWithItsAudio) {
    if (!Available(Video::H264, Audio::ALaw)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const std::string dir = WorkDir("cut");
    for (const char* format : {"tolv", "new", "sh"}) {
        const std::string file = dir + "/rec." + format;
        const PipelineResult rec = RunPipeline(
            Recording(format, Video::H264, Audio::ALaw, 100, "filesink location=\"" + file + "\""),
            {"video_in", "audio_in"});
        ASSERT_TRUE(rec.eos);
        const Bytes whole = ReadFile(file);
        // Makes sure that the largest cut, 100000 bytes, still leaves a good part of the
        // recording, and that the unsigned whole.size() - cut cannot wrap. 100 frames are 4 s, at
        // 512 kbit/s roughly 256000 bytes of video.
        ASSERT_GT(whole.size(), 150000u);
        // A cut at 1 already breaks the first packet, and with it the first key frame, so even
        // this smallest cut makes the demuxer search for the next whole packet.
        for (const size_t cut : {1, 100, 5000, 100000}) {
            SCOPED_TRACE(std::string(format) + " cut at " + std::to_string(cut));
            const std::string part = dir + "/cut-" + std::to_string(cut) + "." + format;
            FILE* f = std::fopen(part.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(whole.data() + cut, 1, whole.size() - cut, f);
            std::fclose(f);
            const PipelineResult play =
                RunPipeline("filesrc location=\"" + part +
                                "\" ! decodebin name=d d. ! queue ! video/x-raw ! appsink name=v "
                                "d. ! queue ! audio/x-raw ! appsink name=a",
                            {"v", "a"});
            EXPECT_TRUE(play.eos) << (play.messages.errors.empty() ? "" : play.messages.errors[0]);
            // What is left after the cut, from the next key frame on.
            const double left =
                static_cast<double>(whole.size() - cut) / static_cast<double>(whole.size());
            // Takes frames to be spread about evenly over the bytes, then allows for the wait for
            // a key frame: at most 10 frames by key-int-max, and 2 more for unevenness. Where half
            // the file is left, at least 100 * 0.5 - 12 = 38 pictures must be shown; after a cut
            // at 1, about 88.
            EXPECT_GE(static_cast<double>(play.sinks.at("v").size()), 100 * left - 12);
            EXPECT_GT(play.sinks.at("a").size(), 0u);
        }
    }
}

// Recordings of two codecs joined (`cat h264.tolv h265.tolv`, or audio
// codecs likewise): qzdemux starts new streams at the change, and playbin
// plays every frame of both parts, and their audio.
TEST(Playback, ACodecChangeMidStreamPlaysOn) {
    if (!Available(Video::H264, Audio::ALaw) || !Available(Video::H265, Audio::MuLaw)) {
        GTEST_SKIP() << "x264enc or x265enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const std::string dir = WorkDir("codec-change");
    // The first three cases change the video codec and keep the audio; the last one keeps H.264
    // and changes only the audio, so that each kind of change is seen by itself.
    const struct {
        const char* format;
        Video first, second;
        Audio firstAudio, secondAudio;
    } cases[] = {
        {"tolv", Video::H264, Video::H265, Audio::ALaw, Audio::ALaw},
        {"sh", Video::H264, Video::H265, Audio::ALaw, Audio::ALaw},
        {"new", Video::H265, Video::H264, Audio::ALaw, Audio::ALaw},
        {"tolv", Video::H264, Video::H264, Audio::ALaw, Audio::MuLaw},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.format) + " " + CodecOf(c.first) + " " +
                                 CodecOf(c.second) +
                                 (c.firstAudio != c.secondAudio ? " audio" : "");
        SCOPED_TRACE(name);
        size_t frames = 0, samples = 0;
        Bytes joined;
        int part = 0;
        // The parts are recorded and appended in playing order. Both have the same start time, so
        // at the join the recorded clock steps back as well as the codec changing. The part files
        // are written again for each case, which is why each is read straight after its recording.
        for (const auto& [video, audio] :
             {std::pair{c.first, c.firstAudio}, std::pair{c.second, c.secondAudio}}) {
            const std::string file = dir + "/part" + std::to_string(part++) + "." + c.format;
            const PipelineResult rec = RunPipeline(
                Recording(c.format, video, audio, 25, "filesink location=\"" + file + "\""),
                {"video_in", "audio_in"});
            ASSERT_TRUE(rec.eos);
            // The totals cover both parts: each has 25 frames and 1 s of G.711 at one byte a
            // sample, so the joined file should play 8000 + 8000 = 16000 samples.
            frames += rec.sinks.at("video_in").size();
            samples += Concat(rec.sinks.at("audio_in")).size();
            const Bytes bytes = ReadFile(file);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        const std::string file = dir + "/joined." + c.format;
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(joined.data(), 1, joined.size(), f);
        std::fclose(f);
        gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
        {
            // (playbin links the new group's pads; a fixed decodebin ! appsink
            // line links only the first ones.)
            const PipelineResult play =
                RunPipeline(std::string("playbin uri=") + uri +
                                " video-sink=\"appsink name=v\" audio-sink=\"appsink name=a\"",
                            {"v", "a"});
            EXPECT_TRUE(play.eos) << (play.messages.errors.empty() ? "" : play.messages.errors[0]);
            // An exact count, so neither the last frame before the join nor the first one after it
            // may be lost.
            EXPECT_EQ(play.sinks.at("v").size(), frames);
            size_t played = 0;
            for (const Frame& fr : play.sinks.at("a")) {
                played += fr.bytes.size() / 2;  // S16 from the A-law and mu-law decoders
            }
            EXPECT_EQ(played, samples);
        }
        g_free(uri);
    }
}

TEST(Playback, BFramesAreDisplayedInOrder) {
    // The recording has no audio; ALaw is passed only because it asks for no further encoder.
    if (!Available(Video::H264, Audio::ALaw)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const std::string file = WorkDir("playback") + "/bframes.new";
    const PipelineResult rec = RunPipeline(
        Recording("new", Video::H264BFrames, Audio::None, 36, "filesink location=\"" + file + "\""),
        {"video_in"});
    ASSERT_TRUE(rec.eos);
    gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
    const PipelineResult play =
        RunPipeline(std::string("playbin uri=") + uri + " video-sink=\"appsink name=v\"", {"v"});
    g_free(uri);
    const std::vector<Frame>& pictures = play.sinks.at("v");
    // The indexed check below would say nothing about pictures missing at the end, so the count is
    // settled first.
    ASSERT_EQ(pictures.size(), rec.sinks.at("video_in").size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The n-th picture to arrive must be stamped exactly n * 40 ms, starting from 0. A picture
        // shown in decode order, a gap or a repeated time would each break this.
        EXPECT_EQ(pictures[i].pts, i * kFrame) << "picture " << i;
    }
}

// ---- qzpack and qzdump ----

struct ToolRun {
    // Stays -1 when the program could not be started, and is -1 too when it did not exit by
    // itself, for example when a signal ended it.
    int status = -1;
    std::string out;
};

// Runs a program without a shell and waits for it, so arguments may hold spaces. No search of PATH
// is asked for, so args[0] must be a path to the program. The argv entries point into `args`,
// which outlives the call, and the list must end in a null pointer.
ToolRun RunTool(const std::vector<std::string>& args) {
    std::vector<gchar*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<gchar*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ToolRun r;
    gchar* out = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                     &out, nullptr, &wait, &error)) {
        // `wait` is a raw wait status, not an exit code, and has to be taken apart with the W
        // macros.
        r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
        r.out = out != nullptr ? out : "";
    }
    // Both calls accept null, so they serve the failed and the successful run alike.
    g_clear_error(&error);
    g_free(out);
    return r;
}

// The payload sizes qzdump lists for the packets of a kind.
std::vector<size_t> ListedPayloads(const std::string& listing, bool video) {
    std::vector<size_t> sizes;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // Whatever is not marked as audio counts as video, so the one comparison audio != video
        // below picks either kind. From a line "packet|...|kind=audio|...|payload=160|...", asked
        // for with video false, 160 is kept: "|payload=" is 9 characters long, and stoul stops at
        // the next bar.
        const bool audio = line.find("|kind=audio|") != std::string::npos;
        const size_t at = line.find("|payload=");
        if (line.rfind("packet|", 0) == 0 && at != std::string::npos && audio != video) {
            sizes.push_back(std::stoul(line.substr(at + 9)));
        }
    }
    return sizes;
}

TEST(Tools, AQzpackRecordingDemuxesToWhatQzdumpLists) {
#if !defined(QZGST_QZPACK)
    GTEST_SKIP() << "qzpack and qzdump are not built";
#else
    // This branch uses QZGST_QZDUMP and QZGST_SAMPLES as well, so a build that defines
    // QZGST_QZPACK has to define all three, each as a string literal: the sample paths are joined
    // to QZGST_SAMPLES by the compiler.
    const std::string dir = WorkDir("qzpack");
    for (const std::string format : {"tolv", "new", "sh"}) {
        SCOPED_TRACE(format);
        const std::string file = dir + "/rec." + format;
        ASSERT_EQ(RunTool({QZGST_QZPACK, "-y", "--format", format, "--video",
                           QZGST_SAMPLES "/testsrc-352x288-25fps.h264", "--audio",
                           QZGST_SAMPLES "/tone-440hz-8khz.alaw", "-o", file})
                      .status,
                  0);
        // One run of qzdump gives both measures used below: the payload bytes, in the two output
        // files, and the listing, from which the number and sizes of the packets are read.
        const ToolRun dump = RunTool({QZGST_QZDUMP, "-y", file, "--video-out", file + ".video",
                                      "--audio-out", file + ".audio"});
        ASSERT_EQ(dump.status, 0);
        const Bytes videoOut = ReadFile(file + ".video");
        const Bytes recording = ReadFile(file);
        const DemuxResult d =
            Demux(recording, StreamCaps(format).c_str(), RandomPieces(recording.size(), 9000, 2));
        EXPECT_EQ(Concat(d.audio), ReadFile(file + ".audio"));
        // Equal bytes alone would not show that frames had been joined or split, so the number of
        // buffers is compared with the number of audio packets too.
        EXPECT_EQ(d.audio.size(), ListedPayloads(dump.out, false).size());
        const Bytes video = Concat(d.video);
        // In TOLV and New a packet is a frame, so sizes can be compared one by one. Sh packets are
        // chunks with no relation to frames, which leaves only the joined bytes to compare.
        if (format != "sh") {
            EXPECT_EQ(video, videoOut);
            std::vector<size_t> sizes;
            for (const Frame& f : d.video) {
                sizes.push_back(f.bytes.size());
            }
            EXPECT_EQ(sizes, ListedPayloads(dump.out, true));
        } else {
            // The joined chunks, less the filler and end-of-stream units that
            // complete qzpack's last chunk.
            ASSERT_LE(video.size(), videoOut.size());
            // The ASSERT before this keeps std::equal from reading past the end of videoOut, and
            // keeps the unsigned subtraction below from wrapping.
            EXPECT_TRUE(std::equal(video.begin(), video.end(), videoOut.begin()));
            EXPECT_LT(videoOut.size() - video.size(), 4096u);
        }
    }
#endif
}

TEST(Tools, AQzmuxRecordingIsValidForQzdumpAndRemuxes) {
#if !defined(QZGST_QZDUMP)
    GTEST_SKIP() << "qzdump is not built";
#else
    if (!Available(Video::H264, Audio::ALaw)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    const std::string dir = WorkDir("qzmux");
    for (const std::string format : {"tolv", "new", "sh"}) {
        SCOPED_TRACE(format);
        const std::string file = dir + "/rec." + format;
        const PipelineResult rec = RunPipeline(
            Recording(format, Video::H264, Audio::ALaw, 25, "filesink location=\"" + file + "\""),
            {"video_in"});
        ASSERT_TRUE(rec.eos);
        const ToolRun dump = RunTool({QZGST_QZDUMP, file});
        EXPECT_EQ(dump.status, 0);
        EXPECT_NE(dump.out.find("|problems=0"), std::string::npos) << dump.out;
        const std::string mkv = dir + "/remuxed-" + format + ".mkv";
        // Of the remuxed file only its size is checked, to tell a real one from little more than
        // headers: 1 s of video at 512 kbit/s is around 64000 bytes.
        EXPECT_EQ(RunTool({QZGST_QZDUMP, "-y", file, "--head", "0", "--remux", mkv}).status, 0);
        EXPECT_GT(ReadFile(mkv).size(), 10000u);
    }
#endif
}

// ---- live over UDP on localhost ----

struct Dropper {
    // Picks every n-th datagram: with every = 20 the 20th, 40th and so on are lost. With 0 the
    // first condition fails and nothing is even counted. The last condition is always true once
    // reached; it is there to count the drop.
    int every = 0;
    int seen = 0;
    int dropped = 0;
    bool Drop() { return every > 0 && ++seen % every == 0 && ++dropped > 0; }
};

// A pad probe that loses datagrams on their way into udpsink. A dropped buffer still counts as
// delivered for the elements before it, so the mux carries on as a real sender would.
GstPadProbeReturn DropDatagrams(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* d = static_cast<Dropper*>(data);
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        return d->Drop() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
    // A list is one datagram a buffer (Sh packets, or qzmux's max-buffer-size).
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    // Builds a new list, as the one passed in may be shared and must not be changed.
    // gst_buffer_list_get lends its buffer while gst_buffer_list_add takes ownership, hence the
    // extra reference. The probe owns the list in `info`, so it releases the old one and leaves
    // the new one in its place.
    GstBufferList* kept = gst_buffer_list_new();
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
        if (!d->Drop()) {
            gst_buffer_list_add(kept, gst_buffer_ref(gst_buffer_list_get(list, i)));
        }
    }
    gst_buffer_list_unref(list);
    info->data = kept;
    return GST_PAD_PROBE_OK;
}

struct LiveCase {
    const char* name;
    const char* format;
    const char* muxOptions;
    int dropEvery;  // 0: none
    bool audio;
};

TEST(Live, StreamsOverUdpOnLocalhostDeliverFramesAndSurviveLoss) {
    if (!Available(Video::H264, Audio::ALaw)) {
        GTEST_SKIP() << "x264enc is not installed (scripts/install-deps.sh gstreamer)";
    }
    // Sh needs no option to fit datagrams, since qzmux puts out its video one 1040-byte packet a
    // buffer by default. TOLV and New packets are as long as their frames and have to be cut by
    // max-buffer-size.
    const LiveCase cases[] = {
        {"Sh", "sh", "", 0, true},
        {"Sh, every 20th datagram lost", "sh", "", 20, true},
        {"TOLV in 1400-byte datagrams", "tolv", "max-buffer-size=1400", 0, false},
        {"New in 1000-byte datagrams, every 15th lost", "new", "max-buffer-size=1000", 15, false},
    };
    constexpr int kFrames = 30;
    for (const LiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The receiver's socket, bound to the loopback address only.
        GError* error = nullptr;
        // The test makes and binds the socket itself, before either pipeline runs: the sender can
        // then be told the port, and datagrams that come before the receiver reads are held by the
        // socket.
        GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM,
                                       G_SOCKET_PROTOCOL_UDP, &error);
        ASSERT_NE(socket, nullptr);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        // Port 0 lets the system pick a free one, so that runs side by side do not collide; the
        // number chosen is read back from the bound socket below.
        GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
        ASSERT_TRUE(g_socket_bind(socket, any, FALSE, &error));
        GSocketAddress* bound = g_socket_get_local_address(socket, &error);
        const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
        g_object_unref(any);
        g_object_unref(loopback);

        BackgroundPipeline receiver(std::string("udpsrc name=src caps=\"") + StreamCaps(c.format) +
                                        "\" ! qzdemux name=d d.video_0 ! appsink name=got" +
                                        (c.audio ? " d.audio_0 ! appsink name=got_audio" : ""),
                                    c.audio ? std::vector<std::string>{"got", "got_audio"}
                                            : std::vector<std::string>{"got"},
                                    [socket](GstElement* p) {
                                        // A socket cannot be written in a launch line, so it is
                                        // set on the element once the pipeline has been built.
                                        // gst_bin_get_by_name returns a reference that has to be
                                        // given back.
                                        GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
                                        g_object_set(src, "socket", socket, nullptr);
                                        gst_object_unref(src);
                                    });
        // The probe keeps a plain pointer to this, so it must live until the sender has finished.
        // Its counters are read only after RunPipeline has returned.
        Dropper dropper{c.dropEvery};
        // "sent" is fed from before the mux, so it holds each encoded frame, including those whose
        // datagrams the probe then drops. The live source spreads the sending over 1.2 s instead
        // of flooding the receiver's socket buffer.
        std::string sender = VideoSource(Video::H264, kFrames, true) +
                             " ! tee name=vt vt. ! queue ! appsink name=sent vt. ! queue ! "
                             "mux.video qzmux name=mux format=" +
                             c.format + " " + c.muxOptions +
                             " ! udpsink name=net host=127.0.0.1 port=" + std::to_string(port);
        if (c.audio) {
            sender += " " + AudioSource(Audio::ALaw, kFrames / 25.0, true) + " ! mux.audio";
        }
        const PipelineResult sent =
            RunPipeline(sender, {"sent"}, 30 * GST_SECOND, [&dropper](GstElement* p) {
                GstElement* net = gst_bin_get_by_name(GST_BIN(p), "net");
                GstPad* pad = gst_element_get_static_pad(net, "sink");
                gst_pad_add_probe(pad,
                                  static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                               GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                  DropDatagrams, &dropper, nullptr);
                gst_object_unref(pad);
                gst_object_unref(net);
            });
        ASSERT_TRUE(sent.eos) << (sent.messages.errors.empty() ? "" : sent.messages.errors[0]);
        // UDP has no end: wait (bounded) until nothing more arrives.
        size_t count = 0;
        // Looks every 100 ms and stops after 5 looks in a row without a new video frame, half a
        // second of quiet, or after 50 looks, 5 s, at the latest.
        for (int quiet = 0, i = 0; i < 50 && quiet < 5; ++i) {
            g_usleep(100000);
            const size_t now = receiver.Count("got");
            quiet = now == count ? quiet + 1 : 0;
            count = now;
        }
        guint64 problems = 0, lost = 0;
        // Read while the receiver's pipeline still exists, so before Stop. g_object_get writes
        // through untyped pointers, so the variables must have the full 64 bits of the properties.
        GstElement* demux = receiver.Get("d");
        g_object_get(demux, "problems", &problems, "lost-packets", &lost, nullptr);
        gst_object_unref(demux);
        const PipelineResult got = receiver.Stop();

        const std::vector<Bytes> sentFrames = BytesOf(sent.sinks.at("sent"));
        const std::vector<Bytes> gotFrames = BytesOf(got.sinks.at("got"));
        EXPECT_TRUE(got.messages.errors.empty()) << got.messages.errors.front();
        EXPECT_TRUE(IsSubsequence(gotFrames, sentFrames)) << "only whole frames, in order";
        if (c.dropEvery == 0) {
            EXPECT_EQ(problems, 0u);
            // A TOLV or New frame waits for the next one; a Sh stream says
            // where it ends.
            EXPECT_GE(gotFrames.size() + (std::string(c.format) == "sh" ? 0 : 1),
                      sentFrames.size());
        } else {
            // Shows that the probe really took datagrams away; without that the checks for loss
            // would test nothing.
            EXPECT_GT(dropper.dropped, 0);
            EXPECT_GT(problems, 0u);
            EXPECT_GE(gotFrames.size(), sentFrames.size() / 3);
            // back() on an empty list is undefined, so the test stops here if nothing came
            // through.
            ASSERT_FALSE(gotFrames.empty());
            // Resynchronised: the end of the stream still comes through.
            const auto last = std::find(sentFrames.begin(), sentFrames.end(), gotFrames.back());
            // The last frame received must be among the last six sent, index 24 or later of 0 to
            // 29. A frame not found at all would give index 30 and pass; the IsSubsequence check
            // above is what rules that out.
            EXPECT_GE(last - sentFrames.begin(), static_cast<std::ptrdiff_t>(kFrames - 6));
            // The demuxer reports loss in Sh as missing packets, counted and named in the warning,
            // singular or plural by their number. In TOLV and New a lost datagram is a hole inside
            // a packet and shows up only as damage.
            if (std::string(c.format) == "sh") {
                EXPECT_GT(lost, 0u);
                EXPECT_TRUE(got.messages.Warned("Sh video packets lost before byte") ||
                            got.messages.Warned("Sh video packet lost before byte"));
            } else {
                EXPECT_TRUE(got.messages.Warned("damaged stream at byte"));
            }
        }
        if (c.audio) {
            // Only the presence of audio is asked for, because dropped datagrams may have carried
            // audio as well as video.
            EXPECT_GT(got.sinks.at("got_audio").size(), 0u);
        }
        g_object_unref(socket);
    }
}

}  // namespace
}  // namespace qzgst_test
