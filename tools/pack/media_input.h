// qzpack's media input: reads video and audio frames from whatever FFmpeg's
// libavformat opens (raw H.264/H.265 Annex B, MP4/MOV, MKV/WebM, MPEG-TS, FLV,
// WAV, raw G.711, ADTS or M4A AAC, standard input, network URLs) and hands
// them out one at a time, in the byte form the packet formats carry:
// Annex B video, ADTS AAC, G.711 in frames of a fixed number of bytes.
//
// Memory stays bounded: an input is read packet by packet, and only a few
// frames per stream wait to be interleaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVPacket;

namespace qztools {

enum class VideoCodec { H264, H265 };
enum class AudioCodec { ALaw, ULaw, Aac };

const char* VideoCodecName(VideoCodec codec);  // "H.264", "H.265"
const char* AudioCodecName(AudioCodec codec);  // "A-law", "mu-law", "AAC"

// A failure, with the exit status it deserves: kExitUsage for what the
// command line named wrongly or what qzpack does not support, kExitFailure
// for an input that breaks while it is read.
struct InputError {
    int status = 0;
    std::string message;  // names the input and, where one helps, a way out
};

// One input to open. A file, "-" for standard input, or a URL libavformat
// knows (tcp://HOST:PORT, udp://HOST:PORT, ...).
struct InputRequest {
    std::string path;
    bool video = false;                           // take a video stream from this input
    bool audio = false;                           // take an audio stream from this input
    bool audioOptional = false;                   // no audio stream is fine (-i)
    std::optional<int> videoStream, audioStream;  // stream index as ffprobe lists it
    // What the command line says the input holds: used to read raw streams
    // that cannot be recognised by content (G.711 has no header at all), and
    // checked against what is found otherwise.
    std::optional<VideoCodec> videoCodec;
    std::optional<AudioCodec> audioCodec;
    std::optional<uint32_t> sampleRate;  // the rate of raw G.711 bytes
};

struct VideoInfo {
    VideoCodec codec = VideoCodec::H264;
    uint32_t width = 0, height = 0;  // 0 when the stream does not say
    int rateNum = 0, rateDen = 1;    // frames per second as libavformat reports it; 0 when unknown
    int index = 0;                   // the stream index
};

struct AudioInfo {
    AudioCodec codec = AudioCodec::Aac;
    uint32_t sampleRate = 0;
    uint32_t channels = 1;
    int index = 0;
};

struct PacketFree {
    void operator()(AVPacket* packet) const;
};

// One frame as a coder takes it.
struct MediaFrame {
    bool video = false;
    bool key = false;     // video: the demuxer marks a random-access point
    int64_t orderUs = 0;  // decode time from the input's start, for interleaving
    int64_t timeUs = 0;   // presentation time from the input's start
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Whichever of the two holds the bytes.
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::vector<uint8_t> bytes;
};

class MediaInputs {
  public:
    MediaInputs();
    ~MediaInputs();
    MediaInputs(const MediaInputs&) = delete;
    MediaInputs& operator=(const MediaInputs&) = delete;

    // Opens an input and picks its streams. At most one video and one audio
    // stream in all.
    bool Open(const InputRequest& request, InputError& error);

    const std::optional<VideoInfo>& Video() const { return m_video; }
    const std::optional<AudioInfo>& Audio() const { return m_audio; }

    // Before the first Next: the frame rate that times video packets that
    // carry no time stamps (raw Annex B), and the G.711 frame size.
    void SetVideoRate(int num, int den);
    void SetG711FrameBytes(size_t bytes);

    enum class Result { Frame, End, Error };
    // The next frame of all inputs, the earliest first (video on a tie).
    Result Next(MediaFrame& frame, InputError& error);

    // Bytes read from all inputs so far, for the progress line.
    uint64_t BytesRead() const;
    // Bytes of video handed out so far.
    uint64_t VideoBytes() const { return m_videoBytes; }

    // Makes every input stop at its next read, as at its end (for a signal
    // handler: it only sets a flag).
    static void StopAll();

  private:
    struct Source;
    struct Stream;
    bool Pump(Source& source, InputError& error);
    bool Dispatch(Stream& stream, AVPacket* packet, InputError& error);
    bool Flush(Stream& stream, InputError& error);
    void Enqueue(Stream& stream, MediaFrame&& frame);

    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<std::unique_ptr<Stream>> m_streams;
    std::optional<VideoInfo> m_video;
    std::optional<AudioInfo> m_audio;
    uint64_t m_videoBytes = 0;
};

}  // namespace qztools
