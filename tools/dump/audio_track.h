// The audio of qzdump --remux: A-law, mu-law or AAC by the packets' encoding
// code (New writes AAC as its own code), other codes probed for ADTS. AAC
// goes in as raw frames with its AudioSpecificConfig (libavcodec's
// aac_adtstoasc filter) except where the container keeps ADTS. Time stamps
// count samples at the first rate from 0 (1024 per AAC frame). A container
// that keeps one AudioSpecificConfig ends the audio where the ADTS headers
// change rate, channels or profile; one that keeps ADTS times each frame at
// its own rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dump/container_writer.h"
#include "qzread.h"

struct AVBSFContext;

namespace qztools {

class AudioTrack {
  public:
    AudioTrack(AudioParams& params, ContainerWriter& writer, RemuxFailure& failure)
        : m_params(params), m_writer(writer), m_failure(failure) {}
    ~AudioTrack();
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    // Takes one audio packet.
    bool Add(const QZR_Packet& packet);
    // The input ended: a frame still waiting for the one after it is decided.
    void Finish();
    // Whether a change of the AAC configuration ended the audio early, or
    // frames with damaged headers were skipped.
    bool Cut() const { return m_cut || m_damaged != 0; }

  private:
    bool Start(const QZR_Packet& packet);
    bool Frame(const uint8_t* data, size_t size, uint64_t samples);

    // What an ADTS header says a decoder needs; the first one's is the
    // container's configuration.
    struct AacConfig {
        uint32_t rate = 0;
        int channels = 0, profile = 0;
        bool operator==(const AacConfig& o) const {
            return rate == o.rate && channels == o.channels && profile == o.profile;
        }
    };
    static AacConfig AacConfigOf(const uint8_t* adts);
    // A frame of another configuration at the packet at offset: where the
    // container keeps ADTS the audio goes on at the new rate (true), else it
    // ends there with a message (false).
    bool Change(const AacConfig& to, uint64_t offset);
    // Decides the frame that waits: a damaged header (skipped) when the
    // frame after it is back to the current configuration, else a change.
    bool Decide(bool damaged);

    AudioParams& m_params;
    ContainerWriter& m_writer;
    RemuxFailure& m_failure;
    bool m_refused = false;
    AVBSFContext* m_bsf = nullptr;
    AacConfig m_current;
    bool m_ended = false;  // a configuration change ended the audio
    bool m_cut = false;
    // A frame of another configuration, waiting for the next frame to say
    // whether its header was damaged.
    bool m_waiting = false;
    std::vector<uint8_t> m_waitingFrame;
    AacConfig m_waitingConfig;
    uint64_t m_waitingOffset = 0;
    uint64_t m_damaged = 0;
    // The next frame's time in samples at the first rate; the time and the
    // samples since the last change of rate.
    int64_t m_pts = 0, m_segmentStart = 0;
    uint64_t m_segmentSamples = 0;
};

}  // namespace qztools
