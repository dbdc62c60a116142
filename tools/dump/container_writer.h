// The container writer of qzdump --remux: the output container opened
// through libavformat over the tool's own output file (custom I/O), its
// header written once the streams' parameters are known, and the packets of
// both streams interleaved into it. Also what the remux's parts share: the
// streams' parameters and the first failure.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "av/av_util.h"
#include "cli/cli.h"
#include "cli/file_util.h"
#include "dump/remux.h"

namespace qztools {

// The remux's first failure; once it is set every part stops.
struct RemuxFailure {
    bool failed = false;
    std::string error;    // "remux: ..."
    std::string ioError;  // what the output said when a write failed

    // Sets the failure (ioError instead where there is one); returns false.
    bool Fail(const std::string& message);
};

// What the container's header needs to know of the streams, filled in by
// the video and audio parts as their first frames arrive.
struct VideoParams {
    bool known = false;  // the first key frame arrived
    AVCodecID codec = AV_CODEC_ID_NONE;
    uint32_t width = 0, height = 0;
    FrameRate rate;  // frames per second; video times count in 1/VideoClock::kTicks s
    std::vector<uint8_t> extradata;
};

struct AudioParams {
    bool known = false;  // the first frame went out
    AVCodecID codec = AV_CODEC_ID_NONE;
    uint32_t sampleRate = 0;  // the audio time base is 1 / sampleRate
    int channels = 0;
    std::vector<uint8_t> config;  // AAC's AudioSpecificConfig, where the container wants it
};

struct StreamParams {
    VideoParams video;
    AudioParams audio;
    bool haveTime = false;
    uint32_t firstTime = 0;  // packed: the container's creation_time
};

class ContainerWriter {
  public:
    ContainerWriter(const RemuxOptions& options, const StreamParams& params, RemuxFailure& failure);
    ~ContainerWriter();
    ContainerWriter(const ContainerWriter&) = delete;
    ContainerWriter& operator=(const ContainerWriter&) = delete;

    // Picks the container (from --remux-format or the output's name) and
    // opens the output; false with a message in error.
    bool Open(std::string& error);
    // Whether AAC goes in as ADTS (MPEG-TS, ADTS) rather than raw frames.
    bool KeepsAdts() const { return m_keepAdts; }
    // Whether H.264 and H.265 go in length-prefixed with a configuration
    // record (Matroska, MP4, QuickTime), which these muxers copy as it is,
    // rather than Annex B, which they would convert frame by frame.
    bool TakesLengthPrefixed() const { return m_lengthPrefixed; }
    // The container's name for messages ("Matroska", "MP4", ...).
    const char* ContainerName() const;

    // Takes a packet timed in its stream's time base (1 / rate frames, or
    // samples). Before the header, packets are held until both streams are
    // known or too many wait.
    void Write(AVPacket* packet, bool video);
    // The header if it was not written yet, then the trailer.
    bool Finish();
    // Makes the output file appear; after Finish.
    bool Commit();

    uint64_t VideoWritten() const { return m_videoWritten; }
    uint64_t AudioWritten() const { return m_audioWritten; }

  private:
    struct Held {
        AVPacket* packet;
        bool video;
    };

    static int WriteCb(void* opaque, AvioWriteData buf, int size);
    static int64_t SeekCb(void* opaque, int64_t offset, int whence);
    bool WriteOut(const uint8_t* data, size_t size, std::string& error);
    int64_t SeekOut(int64_t offset, int whence);
    bool WritesThrough() const { return m_opt.memory == nullptr && m_out.WritesThrough(); }
    bool SetExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes);
    bool WriteHeader();
    void Mux(AVPacket* packet, bool video);

    const RemuxOptions& m_opt;
    const StreamParams& m_params;
    RemuxFailure& m_failure;
    OutputFile m_out;
    size_t m_memoryAt = 0;  // the write position in m_opt.memory
    AVFormatContext* m_oc = nullptr;
    bool m_keepAdts = false;
    bool m_lengthPrefixed = false;
    bool m_headerWritten = false;
    std::deque<Held> m_held;
    bool m_lateWarned = false;
    int m_videoStream = -1, m_audioStream = -1;
    uint64_t m_videoWritten = 0, m_audioWritten = 0;
};

}  // namespace qztools
