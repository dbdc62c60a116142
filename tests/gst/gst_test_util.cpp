/*
 * Builds seeded test streams with a real coder and runs them through GStreamer, either into one
 * bare demuxer or through a whole pipeline, turning what comes out into plain frames, texts and
 * flags a test can compare. Pipelines share one path: Start parses the description, hooks
 * callbacks to the sinks and sets it playing, streaming threads append frames under a lock per
 * sink, and Finish stops everything before it moves the frames out. RunPipeline does this in one
 * blocking call, while BackgroundPipeline leaves the pipeline running between construction and
 * Stop. Failures to set up are recorded as error texts next to those from the bus.
 */
#include "gst_test_util.h"

#include <gst/app/gstappsink.h>
#include <gst/check/gstharness.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "media/sh_stream_end.h"
#include "qzstream.h"

namespace qzgst_test {

// Looks for part anywhere in the texts TextOf made, so it can match the element's name or the
// debug details as well as the message.
bool Messages::Warned(const std::string& part) const {
    for (const std::string& w : warnings) {
        if (w.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<Bytes> BytesOf(const std::vector<Frame>& frames) {
    std::vector<Bytes> out;
    for (const Frame& f : frames) {
        out.push_back(f.bytes);
    }
    return out;
}

// Matches greedily, each time taking the earliest equal entry of want. With want A, B, C, the list
// A, C passes: A leaves j at 1, B is skipped, and C leaves it at 3. An empty got passes too.
bool IsSubsequence(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
    size_t j = 0;
    for (const Bytes& g : got) {
        while (j < want.size() && want[j] != g) {
            ++j;
        }
        if (j == want.size()) {
            return false;
        }
        // Steps past the match, so a duplicate in got needs a second equal entry in want: A, A
        // fails against A, B.
        ++j;
    }
    return true;
}

bool Messages::Failed(const std::string& part) const {
    for (const std::string& e : errors) {
        if (e.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

namespace {

// Takes an error or a warning message only, because whatever is not an error is parsed as a
// warning.
std::string TextOf(GstMessage* m) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(m, &error, &debug);
    } else {
        gst_message_parse_warning(m, &error, &debug);
    }
    std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) + ": " +
                       (error != nullptr ? error->message : "") + " (" +
                       (debug != nullptr ? debug : "") + ")";
    // The parse calls hand over the error and the debug string, so both are freed here; either may
    // be null.
    g_clear_error(&error);
    g_free(debug);
    return text;
}

// Keeps errors and warnings and ignores other messages. The reference to m stays with the caller.
void Take(GstMessage* m, Messages& messages) {
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        messages.errors.push_back(TextOf(m));
    } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) {
        messages.warnings.push_back(TextOf(m));
    }
}

// Copies all it needs, so the caller may release the buffer afterwards. A buffer that cannot be
// mapped gives a frame without bytes.
Frame FrameOf(GstBuffer* b, const GstSegment* segment) {
    Frame f;
    GstMapInfo map;
    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
        f.bytes.assign(map.data, map.data + map.size);
        gst_buffer_unmap(b, &map);
    }
    // Converts a timestamp to running time. In a plain segment starting at 1 s, a timestamp of
    // 1.04 s becomes 40 ms. Without a segment, or when the time is invalid, the value passes
    // through as it is.
    auto rt = [&](GstClockTime t) {
        return segment != nullptr && GST_CLOCK_TIME_IS_VALID(t)
                   ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, t)
                   : t;
    };
    f.pts = rt(GST_BUFFER_PTS(b));
    f.dts = rt(GST_BUFFER_DTS(b));
    f.duration = GST_BUFFER_DURATION(b);
    f.key = !GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
    f.discont = GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT);
    return f;
}

// Annex B-shaped bytes with no zero in them, so no start code but ours.
void AppendNoZero(Bytes& out, size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(1, 255);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>(byte(rng)));
    }
}

// Makes a frame of size bytes, though never shorter than its fixed start: 30 bytes for a key
// frame, 11 for others. A key frame of size 200 thus gets 170 random bytes.
Bytes H264Frame(bool key, size_t size, std::mt19937& rng) {
    Bytes f = {0, 0, 0, 1, 0x09, 0xF0};  // access unit delimiter
    if (key) {
        // A sequence parameter set (0x67) and a picture parameter set (0x68), each behind its own
        // start code, so that decoding can begin at any key frame.
        const uint8_t sets[] = {0,    0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x81,
                                0x60, 0, 0, 0, 1,    0x68, 0xCE, 0x3C, 0x80};
        f.insert(f.end(), std::begin(sets), std::end(sets));
    }
    // An IDR or a non-IDR slice, first_mb_in_slice 0, of type I (7) or P (5).
    const uint8_t slice[] = {0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41),
                             static_cast<uint8_t>(key ? 0x88 : 0x9A)};
    f.insert(f.end(), std::begin(slice), std::end(slice));
    // Without this test, a size below the fixed start would wrap to a huge unsigned count.
    if (f.size() < size) {
        AppendNoZero(f, size - f.size(), rng);
    }
    return f;
}

}  // namespace

// Empties the bus without waiting and tells whether an end of stream was among the messages.
bool DrainBus(GstBus* bus, Messages& messages) {
    bool eos = false;
    while (GstMessage* m = gst_bus_pop(bus)) {
        eos = eos || GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        Take(m, messages);
        gst_message_unref(m);
    }
    return eos;
}

// The same options give the same stream, since sizes and contents are drawn from one generator in
// a fixed order. A different order of draws changes every later frame. keyInterval must not be 0.
Source MakeSource(const SourceOptions& o) {
    Source s;
    std::mt19937 rng(o.seed);
    std::uniform_int_distribution<size_t> videoSize(200, 3000);
    QZ_Coder* coder = nullptr;
    // An unsupported stream type yields QZ_OK with a null coder, so both are tested; the caller
    // then gets an empty source.
    if (QZ_CreateObject(0, o.streamType, &coder) != QZ_OK || coder == nullptr) {
        return s;
    }
    const bool sh = o.streamType == QZ_STREAM_SH;
    uint64_t videoBytes = 0;
    QZ_FrameInfo last{};
    auto pack = [&](QZ_FrameInfo& f, bool video) {
        const uint64_t at = s.stream.size();
        if (QZ_InputData(coder, &f) != QZ_OK || f.nOutLen <= 0) {
            return;
        }
        const auto len = static_cast<uint32_t>(f.nOutLen);
        // Copied at once, because the coder writes its next packet over the same buffer.
        s.stream.insert(s.stream.end(), f.pOutData, f.pOutData + len);
        // One SH video output can hold several packets of 1040 bytes: a length of 3120 is recorded
        // as three, at offsets at, at + 1040 and at + 2080. Any other output counts as one packet.
        const uint32_t each = sh && video ? 1040 : len;
        for (uint32_t p = 0; p < len; p += each) {
            s.packets.push_back({at + p, each, video});
        }
    };
    auto packAudio = [&](uint16_t second) {
        Bytes audio;
        AppendNoZero(audio, 160, rng);
        s.audio.push_back(audio);
        QZ_FrameInfo g{};
        g.nMediaType = QZ_MEDIA_AUDIO;
        g.nEncodeType = 14;
        g.nSampleRate = 8000;
        // The payload is already stored, so the numbers start at 1.
        g.nFrameSeq = static_cast<uint32_t>(s.audio.size());
        g.nYear = 2026;
        g.nMonth = 12;
        g.nDay = 22;
        g.nHour = 16;
        g.nMinute = 30;
        g.nSecond = second;
        g.pInData = s.audio.back().data();
        g.nInLen = static_cast<uint32_t>(s.audio.back().size());
        pack(g, false);
    };
    for (int a = 0; a < o.audioLead; ++a) {
        packAudio(0);
    }
    for (int i = 0; i < o.videoFrames; ++i) {
        // The first frame is always a key frame; with an interval of 10, so are frames 10 and 20.
        const bool key = i % o.keyInterval == 0;
        s.video.push_back(H264Frame(key, videoSize(rng), rng));
        s.keys.push_back(key);
        QZ_FrameInfo f{};
        f.nMediaType = QZ_MEDIA_VIDEO;
        f.nSubType = key ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED;
        f.nEncodeType = 4;
        f.nFrameSeq = static_cast<uint32_t>(i + 1);
        f.nFrameRate = 25;
        f.nWidth = 352;
        f.nHeight = 288;
        f.nYear = 2026;
        f.nMonth = 12;
        f.nDay = 22;
        f.nHour = 16;
        f.nMinute = 30;
        // Matches the rate of 25: frames 0 to 24 carry second 0, frame 25 second 1. Nothing
        // carries into the minute, so seconds stay below 60 for up to 1500 frames.
        f.nSecond = static_cast<uint16_t>(i / 25);
        f.pInData = s.video.back().data();
        f.nInLen = static_cast<uint32_t>(s.video.back().size());
        videoBytes += f.nInLen;
        pack(f, true);
        last = f;
        for (int a = 0; a < o.audioPerVideo; ++a) {
            packAudio(f.nSecond);
        }
    }
    // The ending depends on how far the video input runs past a multiple of 1024: 5000 bytes leave
    // 904. It reuses the last frame's record, which exists because videoBytes is not 0, and it is
    // not added to s.video.
    if (sh && o.shEnding && videoBytes % 1024 != 0) {
        uint8_t ending[qzmedia::kMaxShStreamEndLen];
        QZ_FrameInfo f = last;
        f.nSubType = QZ_FRAME_PREDICTED;
        f.nInLen = static_cast<uint32_t>(
            qzmedia::ShStreamEnd(qzmedia::VideoCodec::H264, videoBytes % 1024, ending));
        f.pInData = ending;
        pack(f, true);
    }
    QZ_DestroyObject(coder);
    return s;
}

// The pieces add up to total exactly, the last one being cut to fit: for a total of 10, draws of
// 4, 3 and 4 give 4, 3 and 3. maxPiece must be at least 1.
std::vector<size_t> RandomPieces(size_t total, size_t maxPiece, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(1, maxPiece);
    std::vector<size_t> pieces;
    for (size_t left = total; left > 0;) {
        const size_t n = std::min(left, size(rng));
        pieces.push_back(n);
        left -= n;
    }
    return pieces;
}

namespace {

// A harness stays null when its pad never appears; Collect and the teardown skip it.
struct DemuxOutputs {
    GstHarness* video = nullptr;
    GstHarness* audio = nullptr;
};

void OnPadAdded(GstElement* demux, GstPad* pad, gpointer data) {
    auto* outs = static_cast<DemuxOutputs*>(data);
    // GstHarness cannot wait for a sometimes pad: it attaches once it exists.
    GstHarness* h = gst_harness_new_with_element(demux, nullptr, GST_PAD_NAME(pad));
    if (g_str_has_prefix(GST_PAD_NAME(pad), "video")) {
        outs->video = h;
    } else {
        outs->audio = h;
    }
}

// Drains the events first, because the buffers' times need the segment. The last segment seen is
// applied to every buffer.
void Collect(GstHarness* h, std::vector<Frame>& frames, std::string& caps, bool& eos) {
    if (h == nullptr) {
        return;
    }
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    // Events and buffers are queued apart; the segment is sent once, first.
    while (GstEvent* e = gst_harness_try_pull_event(h)) {
        if (GST_EVENT_TYPE(e) == GST_EVENT_SEGMENT) {
            const GstSegment* s;
            gst_event_parse_segment(e, &s);
            // Copied by value, since s points into the event released below.
            segment = *s;
        } else if (GST_EVENT_TYPE(e) == GST_EVENT_EOS) {
            eos = true;
        } else if (GST_EVENT_TYPE(e) == GST_EVENT_CAPS) {
            GstCaps* c;
            gst_event_parse_caps(e, &c);
            gchar* text = gst_caps_to_string(c);
            caps = text;
            g_free(text);
        }
        gst_event_unref(e);
    }
    while (GstBuffer* b = gst_harness_try_pull(h)) {
        frames.push_back(FrameOf(b, &segment));
        gst_buffer_unref(b);
    }
}

}  // namespace

// Pushes the stream cut into the given pieces, or whole when there are none. The pieces must not
// add up to more than the stream, as each one is read straight from its bytes.
DemuxResult Demux(const Bytes& stream, const char* caps, const std::vector<size_t>& pieces) {
    DemuxResult r;
    GstElement* demux = gst_element_factory_make("qzdemux", nullptr);
    if (demux == nullptr) {
        r.messages.errors.push_back("no qzdemux");
        return r;
    }
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(demux, bus);
    DemuxOutputs outs;
    // Connected before the first push, so that no pad appears unnoticed.
    g_signal_connect(demux, "pad-added", G_CALLBACK(OnPadAdded), &outs);
    GstHarness* in = gst_harness_new_with_element(demux, "sink", nullptr);
    gst_harness_set_src_caps_str(in, caps);
    std::vector<size_t> cuts = pieces;
    if (cuts.empty() && !stream.empty()) {
        cuts.push_back(stream.size());
    }
    size_t at = 0;
    for (const size_t n : cuts) {
        gst_harness_push(in, gst_buffer_new_memdup(stream.data() + at, n));
        at += n;
    }
    gst_harness_push_event(in, gst_event_new_eos());
    Collect(outs.video, r.video, r.videoCaps, r.videoEos);
    Collect(outs.audio, r.audio, r.audioCaps, r.audioEos);
    // g_object_get writes through untyped pointers, so these members must keep the types of the
    // properties they receive.
    g_object_get(demux, "problems", &r.problems, "lost-packets", &r.lostPackets, "restarts",
                 &r.restarts, nullptr);
    DrainBus(bus, r.messages);
    for (GstHarness* h : {outs.video, outs.audio}) {
        if (h != nullptr) {
            gst_harness_teardown(h);
        }
    }
    gst_harness_teardown(in);
    gst_element_set_bus(demux, nullptr);
    gst_object_unref(bus);
    gst_object_unref(demux);
    return r;
}

namespace {

// The lock guards frames, which a streaming thread appends to while the test's thread may be
// counting them.
struct SinkState {
    std::mutex lock;
    std::vector<Frame> frames;
};

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* state = static_cast<SinkState*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_EOS;
    }
    // The segment belongs to the sample, so the frame is made before the sample is released. The
    // lock is taken only afterwards, for the append alone.
    Frame f = FrameOf(gst_sample_get_buffer(sample), gst_sample_get_segment(sample));
    gst_sample_unref(sample);
    std::lock_guard<std::mutex> hold(state->lock);
    state->frames.push_back(std::move(f));
    return GST_FLOW_OK;
}

// An appsink of the pipeline, by name, or a playbin's sink of that name.
GstElement* FindSink(GstElement* pipeline, const std::string& name) {
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str())) {
        return sink;
    }
    for (const char* property : {"video-sink", "audio-sink"}) {
        // Only a playbin-like element has these properties; asking another for them would make
        // GLib warn.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(pipeline), property) == nullptr) {
            continue;
        }
        GstElement* sink = nullptr;
        g_object_get(pipeline, property, &sink, nullptr);
        if (sink != nullptr && name == GST_OBJECT_NAME(sink)) {
            // As with the lookup by name, the caller owns the reference returned.
            return sink;
        }
        if (sink != nullptr) {
            gst_object_unref(sink);
        }
    }
    return nullptr;
}

// The callbacks keep pointers to the states. A std::map never moves its elements, so those
// pointers hold while further sinks are added.
struct Running {
    GstElement* pipeline = nullptr;
    std::map<std::string, SinkState> states;
    Messages messages;
};

// On failure it returns false with the reason in run.messages and may leave a pipeline behind, so
// Finish must follow in either case.
bool Start(Running& run, const std::string& description, const std::vector<std::string>& sinks,
           const std::function<void(GstElement*)>& prepare) {
    GError* error = nullptr;
    run.pipeline = gst_parse_launch(description.c_str(), &error);
    // The parser can return a pipeline and an error together; that counts as a failure too.
    if (run.pipeline == nullptr || error != nullptr) {
        run.messages.errors.push_back(std::string("parse: ") +
                                      (error != nullptr ? error->message : "?"));
        g_clear_error(&error);
        return false;
    }
    // Every appsink of the pipeline, and the sinks named (a playbin's).
    std::vector<GstElement*> found;
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(run.pipeline), "appsink");
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        found.push_back(GST_ELEMENT(g_value_dup_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    for (const std::string& name : sinks) {
        GstElement* sink = FindSink(run.pipeline, name);
        if (sink == nullptr) {
            run.messages.errors.push_back("no appsink " + name);
        } else if (std::find(found.begin(), found.end(), sink) == found.end()) {
            found.push_back(sink);
        } else {
            // The sink is already in the list with a reference of its own, so this second one is
            // dropped.
            gst_object_unref(sink);
        }
    }
    for (GstElement* sink : found) {
        // Samples are taken as fast as they come, without waiting for the clock, and the state
        // change does not wait for a first buffer.
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = OnSample;
        // Creates the map entry before any data flows, so streaming threads never change the map,
        // and a sink that receives nothing still shows up with an empty list.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                                   &run.states[GST_OBJECT_NAME(sink)], nullptr);
        gst_object_unref(sink);
    }
    // Tested after the loops, so every missing name is reported and the references are already
    // released.
    if (!run.messages.errors.empty()) {
        return false;
    }
    if (prepare) {
        prepare(run.pipeline);
    }
    if (gst_element_set_state(run.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        run.messages.errors.push_back("the pipeline does not start");
        return false;
    }
    return true;
}

// May be called again, as when the destructor follows Stop: the pipeline is null by then and is
// skipped.
PipelineResult Finish(Running& run) {
    PipelineResult r;
    r.messages = std::move(run.messages);
    if (run.pipeline != nullptr) {
        // Taken before the pipeline stops: a bus set to NULL drops its messages.
        GstBus* bus = gst_element_get_bus(run.pipeline);
        DrainBus(bus, r.messages);
        // Stopping ends the streaming threads, so no callback adds frames while they are moved out
        // below.
        gst_element_set_state(run.pipeline, GST_STATE_NULL);
        DrainBus(bus, r.messages);
        gst_object_unref(bus);
        gst_object_unref(run.pipeline);
        run.pipeline = nullptr;
    }
    for (auto& [name, state] : run.states) {
        std::lock_guard<std::mutex> hold(state.lock);
        r.sinks[name] = std::move(state.frames);
    }
    return r;
}

}  // namespace

PipelineResult RunPipeline(const std::string& description, const std::vector<std::string>& sinks,
                           GstClockTime timeout, const std::function<void(GstElement*)>& prepare) {
    Running run;
    bool eos = false;
    if (Start(run, description, sinks, prepare)) {
        GstBus* bus = gst_element_get_bus(run.pipeline);
        // Nanoseconds to microseconds: a timeout of 5 s becomes 5,000,000.
        const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout / GST_USECOND);
        while (run.messages.errors.empty() && !eos) {
            // Worked out anew each round, so a flow of warnings cannot extend the deadline.
            const gint64 left = deadline - g_get_monotonic_time();
            if (left <= 0) {
                run.messages.errors.push_back("timed out");
                break;
            }
            GstMessage* m = gst_bus_timed_pop_filtered(
                bus, static_cast<GstClockTime>(left) * GST_USECOND,
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                            GST_MESSAGE_WARNING));
            if (m != nullptr) {
                eos = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
                Take(m, run.messages);
                gst_message_unref(m);
            }
        }
        gst_object_unref(bus);
    }
    PipelineResult r = Finish(run);
    r.eos = eos;
    return r;
}

// Lives on the heap, so the addresses given to the callbacks stay valid for the object's lifetime.
struct BackgroundPipeline::State {
    Running run;
};

BackgroundPipeline::BackgroundPipeline(const std::string& description,
                                       const std::vector<std::string>& sinks,
                                       const std::function<void(GstElement*)>& prepare)
    : m_state(new State) {
    // The result is dropped; a failed start shows in the messages Stop returns.
    Start(m_state->run, description, sinks, prepare);
}

BackgroundPipeline::~BackgroundPipeline() {
    // Must come before the delete, since running callbacks still write into the state.
    Finish(m_state->run);
    delete m_state;
}

// The map is searched without a lock because it no longer grows after Start; only the frames need
// one. An unknown sink counts as 0.
size_t BackgroundPipeline::Count(const std::string& sink) {
    auto it = m_state->run.states.find(sink);
    if (it == m_state->run.states.end()) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(it->second.lock);
    return it->second.frames.size();
}

// The caller must release the element returned. Null when the name is unknown or the pipeline has
// been stopped.
GstElement* BackgroundPipeline::Get(const char* name) {
    return m_state->run.pipeline != nullptr
               ? gst_bin_get_by_name(GST_BIN(m_state->run.pipeline), name)
               : nullptr;
}

PipelineResult BackgroundPipeline::Stop() {
    return Finish(m_state->run);
}

Bytes Concat(const std::vector<Frame>& frames) {
    Bytes all;
    for (const Frame& f : frames) {
        all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    }
    return all;
}

// A file that cannot be opened reads as empty.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WorkDir(const std::string& name) {
    const std::string dir = std::string(QZGST_WORK_DIR) + "/" + name;
    g_mkdir_with_parents(dir.c_str(), 0755);
    return dir;
}

// Asks the registry only, without creating the element.
bool HasElement(const char* factory) {
    GstElementFactory* f = gst_element_factory_find(factory);
    if (f == nullptr) {
        return false;
    }
    gst_object_unref(f);
    return true;
}

}  // namespace qzgst_test
