// Frame conversion: one chosen stream's demuxed packets become frames in the
// byte form the packet formats carry, each with its times.
//
//   video  Annex B. Length-prefixed NAL units with a configuration record
//          (MP4, MKV, FLV) go through libavformat's h264_mp4toannexb or
//          hevc_mp4toannexb filter; Annex B is passed on byte for byte.
//   AAC    ADTS frames. Packets without ADTS headers (MP4, M4A, MKV, FLV) go
//          through libavformat's ADTS muxer, which writes them from the
//          stream's decoder configuration.
//   G.711  the bytes, cut into frames of a fixed size (the last may be
//          shorter).
//
// A packet that cannot be made into a frame (an AAC packet that is neither
// whole ADTS frames nor has a configuration to write them from, a packet the
// Annex B filter refuses) is left out and reported in damage; the stream goes
// on. A packet the demuxer marks corrupt is made into a frame as it is,
// with a warning for the caller to report (MediaFrame::damage).
//
// Times count from the input's earliest start: the packet's presentation
// time and decode time; a packet without time stamps continues from the last
// one that had them at the stream's frame duration; G.711 counts its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "media/codecs.h"
#include "pack/media_frame.h"

struct AVBSFContext;
struct AVFormatContext;
struct AVStream;

namespace qztools {

class FrameConverter {
  public:
    // name: the input as the command line gave it, for messages. originUs:
    // the earliest time of the input's chosen streams, shared by them; the
    // first time stamp sets it when the streams announce no start.
    FrameConverter(const std::string& name, AVStream* st, bool video,
                   qzmedia::AudioCodec audioCodec, uint32_t channels,
                   std::optional<int64_t>& originUs);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Sets up the Annex B filter where the video needs it.
    bool Init(InputError& error);
    // Before the first packet: the frame rate that times video packets
    // without time stamps (raw Annex B), and the G.711 frame size.
    void SetVideoRate(int num, int den);
    void SetG711FrameBytes(size_t bytes);

    // Makes the frames of one packet of the stream; takes its data.
    bool Take(AVPacket* packet, InputError& error);
    // Makes what the filter and the G.711 framing still hold, at the end of
    // the input; scratch is a packet to receive into.
    bool Finish(AVPacket* scratch, InputError& error);

    // Leaves the packet's frame out, saying why; takes its data.
    void Skip(AVPacket* packet, const std::string& why);

    bool Video() const { return m_video; }
    const AVStream* Stream() const { return m_st; }

    // The frames made and not yet handed out, and their bytes.
    std::deque<MediaFrame> queue;
    size_t queuedBytes = 0;
    // The frames left out and not yet reported.
    std::deque<Damage> damage;

  private:
    // A frame holding packet's data, timed.
    MediaFrame Wrap(AVPacket* packet);
    void Stamp(const AVPacket* packet, uint64_t count, int64_t durNum, int64_t durDen,
               MediaFrame& frame);
    void Enqueue(MediaFrame&& frame);
    // "NAME: video (stream #0) frame N (at HH:MM:SS)", for messages.
    std::string FrameName(uint64_t number, int64_t timeUs) const;
    bool TakeAac(AVPacket* packet, InputError& error);
    bool TakeAdtsFrames(AVPacket* packet);
    bool StartAdtsMuxer(InputError& error);
    void TakeG711(AVPacket* packet);
    MediaFrame G711Frame() const;

    const std::string& m_name;
    AVStream* const m_st;
    const bool m_video;
    const qzmedia::AudioCodec m_audioCodec;
    std::optional<int64_t>& m_originUs;
    uint64_t m_count = 0;    // frames made so far
    uint64_t m_skipped = 0;  // frames left out so far
    uint32_t m_priming = 0;  // AAC: pack/stream_changes.h's PrimingSamples

    // Frames without time stamps continue from the last one that had them.
    int64_t m_baseUs = 0;
    uint64_t m_baseCount = 0;
    int64_t m_frameUsNum = 40000, m_frameUsDen = 1;  // duration of one frame in microseconds

    AVBSFContext* m_annexB = nullptr;
    AVFormatContext* m_adts = nullptr;
    std::vector<uint8_t> m_adtsBytes;  // what the ADTS muxer wrote
    size_t m_g711FrameBytes = 160;
    std::vector<uint8_t> m_g711;
    uint64_t m_g711Taken = 0;  // bytes handed out
    std::optional<int64_t> m_g711StartUs;
    int64_t m_g711BytesPerSecond = 8000;
};

}  // namespace qztools
