// qzpack's media input: reads video and audio frames from whatever FFmpeg's
// libavformat opens (raw H.264/H.265 Annex B, MP4/MOV, MKV/WebM, MPEG-TS, FLV,
// WAV, raw G.711, ADTS or M4A AAC, standard input, network URLs) and hands
// them out one at a time, in the byte form the packet formats carry
// (pack/frame_conversion.h), interleaved by time (pack/interleave.cpp).
//
// This file and media_input.cpp own the opening: probing an input and
// reading what it holds; stream_choice.cpp picks its streams.
//
// Memory stays bounded: an input is read packet by packet, and only a few
// frames per stream wait to be interleaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/codecs.h"
#include "pack/media_frame.h"

namespace qztools {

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
    std::optional<qzmedia::VideoCodec> videoCodec;
    std::optional<qzmedia::AudioCodec> audioCodec;
    std::optional<uint32_t> sampleRate;  // the rate of raw G.711 bytes
    // A network input that sends nothing for this long ends there (its
    // frames so far are kept); also how long a demuxer's "try again" waits.
    std::optional<uint32_t> timeoutSeconds;
};

struct VideoInfo {
    qzmedia::VideoCodec codec = qzmedia::VideoCodec::H264;
    uint32_t width = 0, height = 0;  // 0 when the stream does not say
    int rateNum = 0, rateDen = 1;    // frames per second as libavformat reports it; 0 when unknown
    int index = 0;                   // the stream index
};

struct AudioInfo {
    qzmedia::AudioCodec codec = qzmedia::AudioCodec::Aac;
    uint32_t sampleRate = 0;
    uint32_t channels = 1;
    int index = 0;
};

class MediaInputs {
  public:
    // note: takes the notes about the inputs that are no failure (a video
    // stream beside the one packed).
    explicit MediaInputs(std::function<void(const std::string&)> note = nullptr);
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
    // Error is for what stops the run; damage it survives waits for
    // NextDamage.
    Result Next(MediaFrame& frame, InputError& error);
    // Damage met so far and not yet taken (frames left out, an input that
    // ended truncated or with a read error); false when there is none.
    bool NextDamage(Damage& damage);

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
    bool Probe(const InputRequest& request, Source& source, InputError& error);
    bool PickVideo(const InputRequest& request, const Source& source, int& index,
                   InputError& error);
    bool PickAudio(const InputRequest& request, const Source& source, int& index,
                   InputError& error);
    void NoteOtherVideo(const Source& source, unsigned from);
    void Note(const std::string& message) const;

    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<std::unique_ptr<Stream>> m_streams;
    std::optional<VideoInfo> m_video;
    std::optional<AudioInfo> m_audio;
    uint64_t m_videoBytes = 0;
    std::deque<Damage> m_damage;  // of the inputs as a whole
    std::function<void(const std::string&)> m_note;
};

}  // namespace qztools
