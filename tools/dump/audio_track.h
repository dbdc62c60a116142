// The audio of qzdump --remux: A-law, mu-law or AAC by the packets' encoding
// code (New writes AAC as its own code), other codes probed for ADTS. AAC
// goes in as raw frames with its AudioSpecificConfig (libavcodec's
// aac_adtstoasc filter) except where the container keeps ADTS. Time stamps
// count samples from 0 (1024 per AAC frame).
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

  private:
    bool Start(const QZR_Packet& packet);
    bool Frame(const uint8_t* data, size_t size, uint64_t samples);

    AudioParams& m_params;
    ContainerWriter& m_writer;
    RemuxFailure& m_failure;
    bool m_refused = false;
    AVBSFContext* m_bsf = nullptr;
    uint64_t m_samples = 0;
};

}  // namespace qztools
