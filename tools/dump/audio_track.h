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
    // Whether a change of the AAC configuration ended the audio early.
    bool Cut() const { return m_cut; }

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

    AudioParams& m_params;
    ContainerWriter& m_writer;
    RemuxFailure& m_failure;
    bool m_refused = false;
    AVBSFContext* m_bsf = nullptr;
    AacConfig m_current;
    bool m_ended = false;  // a configuration change ended the audio
    bool m_cut = false;
    // The next frame's time in samples at the first rate; the time and the
    // samples since the last change of rate.
    int64_t m_pts = 0, m_segmentStart = 0;
    uint64_t m_segmentSamples = 0;
};

}  // namespace qztools
