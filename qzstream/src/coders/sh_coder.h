// Sh format: video cut into fixed 1040-byte packets, audio one packet per
// input.
//
// The video bytes of successive inputs form one continuous stream that is cut
// into 1024-byte chunks whatever the frame boundaries; each chunk gets a
// 16-byte header. Bytes that do not fill a chunk wait in the carry store for
// later inputs. There is no flush: the format cannot mark a short chunk, so
// bytes still carried when the coder is destroyed are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stream_coder.h"

namespace qz {

constexpr size_t kShVideoHeaderSize = 16;
constexpr size_t kShChunkSize = 1024;
constexpr size_t kShPacketSize = 1040;
constexpr size_t kShAudioHeaderSize = 16;
static_assert(kShVideoHeaderSize + kShChunkSize == kShPacketSize, "Sh video packet");
static_assert(4 + 1 + 1 + 2 + 4 + 4 == kShVideoHeaderSize, "Sh video header fields");
static_assert(4 + 1 + 1 + 2 + 8 == kShAudioHeaderSize, "Sh audio header fields");

// Fewer than a chunk's bytes are ever carried.
constexpr size_t kShMaxCarry = kShChunkSize - 1;

// The most one video input can write: the largest input meeting a full carry.
constexpr size_t kShMaxVideoOutput = (kMaxInputLen + kShMaxCarry) / kShChunkSize * kShPacketSize;
static_assert(kShMaxVideoOutput == 936000, "900 packets of 1040 bytes");
static_assert(kShMaxVideoOutput <= kOutputBufferSize, "every video output fits the buffer");
static_assert(kMaxInputLen + kShAudioHeaderSize <= kOutputBufferSize, "audio fits the buffer");

// The audio length field holds 16 bits; longer audio inputs are refused.
constexpr uint32_t kShMaxAudioLen = 0xFFFF;

class CShStreamCoder final : public IStreamCoder {
  public:
    // firstPacketSeq numbers the first video packet; hosts always get 1.
    explicit CShStreamCoder(uint32_t firstPacketSeq = 1);

    // Returns a multiple of 1040, possibly 0. Refuses a null payload with a
    // length, leaving the carry and the packet number alone.
    int32_t InputVideo(QZ_FrameInfo& frame) noexcept override;

    // Leaves the carry and the packet number alone, so audio may interleave
    // with video. Refuses audio longer than 65535 bytes and a null payload
    // with a length.
    int32_t InputAudio(QZ_FrameInfo& frame) noexcept override;

    // Video bytes waiting for a chunk to fill (0 to 1023).
    uint32_t CarriedBytes() const noexcept { return m_nCarryLen; }

  private:
    // The header fields that every packet written by one call shares.
    struct VideoHead {
        uint8_t rate;   // byte 5: frame rate << 3
        uint16_t size;  // bytes 6-7: width / 16 in bits 3-8, height / 16 in bits 9-15
        uint32_t time;  // bytes 8-11: packed frame time
    };

    // Writes one 16-byte header, numbering it with the next packet number.
    void WriteVideoHeader(ByteWriter& out, const VideoHead& head) noexcept;

    std::unique_ptr<uint8_t[]> m_pCarry;  // kShMaxCarry bytes
    uint32_t m_nCarryLen = 0;
    uint32_t m_nPacketSeq;  // counts modulo 2^32
};

}  // namespace qz
