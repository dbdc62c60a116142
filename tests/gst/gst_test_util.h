// What the plugin's tests share: GStreamer set up with the plugin from the
// build tree and a registry of the tests' own, synthetic streams made with
// the packing library, qzdemux driven through GstHarness, and pipelines run
// to their end with bounded waits.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qzgst_test {

using Bytes = std::vector<uint8_t>;

struct Frame {
    Bytes bytes;
    GstClockTime pts = GST_CLOCK_TIME_NONE;  // running times
    GstClockTime dts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    bool key = false;
    bool discont = false;
};

// The frames' bytes, in order.
std::vector<Bytes> BytesOf(const std::vector<Frame>& frames);
// Whether got is `want` with some frames left out, the rest in order.
bool IsSubsequence(const std::vector<Bytes>& got, const std::vector<Bytes>& want);

struct Messages {
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    bool Warned(const std::string& part) const;
    bool Failed(const std::string& part) const;
};

// Takes every message on the bus into messages (warnings and errors with
// their text); returns whether EOS came.
bool DrainBus(GstBus* bus, Messages& messages);

// ---- synthetic streams: Annex B-shaped frames packed by the library ----

struct Packet {
    uint64_t offset;
    uint32_t size;
    bool video;
};

struct Source {
    Bytes stream;
    std::vector<Bytes> video;
    std::vector<bool> keys;
    std::vector<Bytes> audio;
    std::vector<Packet> packets;  // every packet (each Sh video packet on its own)
};

struct SourceOptions {
    int streamType = 8;  // QZ_STREAM_*
    int videoFrames = 30;
    int audioPerVideo = 2;
    int keyInterval = 10;
    bool shEnding = true;  // complete a Sh stream as qzmux does
    int audioLead = 0;     // audio frames before the first video frame
    uint32_t seed = 1;
};

// H.264-shaped access units (delimiter, parameter sets on key frames, one
// slice) whose bytes hold no zero, and 160-byte A-law frames, packed in
// decode order at 25 fps from 2026-12-22 16:30:00.
Source MakeSource(const SourceOptions& o);

// Piece sizes from 1 to maxPiece adding up to total.
std::vector<size_t> RandomPieces(size_t total, size_t maxPiece, uint32_t seed);

// ---- qzdemux in a harness ----

struct DemuxResult {
    std::vector<Frame> video, audio;
    std::string videoCaps, audioCaps;
    bool videoEos = false, audioEos = false;
    Messages messages;
    guint64 problems = 0, lostPackets = 0, restarts = 0;
};

// Feeds the stream in the pieces given (all of it at once when none), with
// the caps given, then EOS.
DemuxResult Demux(const Bytes& stream, const char* caps, const std::vector<size_t>& pieces = {});

// ---- pipelines ----

struct PipelineResult {
    std::map<std::string, std::vector<Frame>> sinks;  // by appsink name
    Messages messages;
    bool eos = false;
};

// Runs a gst-launch description to EOS or an error (at most `timeout`),
// gathering what each appsink named in `sinks` received (a sink may also be
// a playbin's video-sink or audio-sink); `prepare` sees the pipeline before
// it starts.
PipelineResult RunPipeline(const std::string& description, const std::vector<std::string>& sinks,
                           GstClockTime timeout = 60 * GST_SECOND,
                           const std::function<void(GstElement*)>& prepare = {});

// A pipeline running in the background until Stop: a live receiver.
class BackgroundPipeline {
  public:
    BackgroundPipeline(const std::string& description, const std::vector<std::string>& sinks,
                       const std::function<void(GstElement*)>& prepare = {});
    ~BackgroundPipeline();
    BackgroundPipeline(const BackgroundPipeline&) = delete;
    BackgroundPipeline& operator=(const BackgroundPipeline&) = delete;

    size_t Count(const std::string& sink);
    GstElement* Get(const char* name);  // a reference
    // Stops it; what it gathered and the messages it posted.
    PipelineResult Stop();

  private:
    struct State;
    State* m_state;
};

Bytes Concat(const std::vector<Frame>& frames);
Bytes ReadFile(const std::string& path);
// A fresh folder for a test's files, under the build tree.
std::string WorkDir(const std::string& name);
bool HasElement(const char* factory);

}  // namespace qzgst_test
