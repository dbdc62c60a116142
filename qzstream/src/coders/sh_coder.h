// Sh format: video cut into fixed 1040-byte packets, audio one packet per
// input (start_code_audio.h).
//
// The video bytes of successive inputs form one continuous stream that is cut
// into 1024-byte chunks whatever the frame boundaries; each chunk gets a
// 16-byte header. Bytes that do not fill a chunk wait in the carry store until
// a later input completes the chunk; they are then copied to the front of its
// chunk, so no carried byte is copied more than twice. Every call writes from
// the output buffer's start, video and audio alike. There is no flush: the
// format cannot mark a short chunk, so bytes still carried when the coder is
// destroyed are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "coders/start_code_audio.h"
#include "encodings.h"
#include "stream_coder.h"

namespace qz {

constexpr size_t kShVideoHeaderSize = 16;
constexpr size_t kShChunkSize = 1024;
constexpr size_t kShPacketSize = kShVideoHeaderSize + kShChunkSize;
constexpr size_t kShAudioHeaderSize = 16;
// The longest audio packet: the header and the longest payload its length
// field holds.
constexpr size_t kShMaxAudioPacket = kShAudioHeaderSize + kMaxStartCodeAudioLen;
static_assert(4 + 1 + 1 + 2 + 4 + 4 == kShVideoHeaderSize,
              "start code, reserved, rate, size, time, number");

// The carry store is allocated with kShCarryStoreSize bytes, the first
// kShCarryClearedSize of them cleared; fewer than a chunk's bytes are ever
// carried, so only its first kShChunkSize - 1 are used.
constexpr size_t kShCarryStoreSize = 102400;
constexpr size_t kShCarryClearedSize = 32768;
static_assert(kShChunkSize - 1 <= kShCarryClearedSize && kShCarryClearedSize <= kShCarryStoreSize,
              "the carried bytes fit the cleared part of the store");

// The most one video call writes: the largest input meeting 1023 carried
// bytes makes 900 packets.
constexpr size_t kShMaxVideoOutput =
    (kMaxInputLen + kShChunkSize - 1) / kShChunkSize * kShPacketSize;
static_assert(kShMaxVideoOutput == 936000, "900 packets of 1040 bytes");
static_assert(kShMaxVideoOutput <= kOutputBufferSize, "every video call fits the buffer");

// Every copy the coder makes is at most a chunk, below the length at which
// the C library's copy may take its slow path.
static_assert(kShChunkSize < kLongCopy, "chunks are short copies");

class CShStreamCoder final : public IStreamCoder {
  public:
    // firstPacketSeq numbers the first video packet; hosts always get 1.
    // Allocates the carry store after the output buffer, which the base
    // releases when that allocation fails.
    explicit CShStreamCoder(uint32_t firstPacketSeq = 1);

    // nOutLen is a multiple of 1040, possibly 0. Refuses a null payload with
    // a length, leaving the carry and the packet number alone.
    int32_t InputVideo(QZ_FrameInfo& frame) noexcept override;

    // Leaves the carry and the packet number alone, so audio may interleave
    // with video. Refuses audio longer than 65535 bytes and a null payload
    // with a length.
    int32_t InputAudio(QZ_FrameInfo& frame) noexcept override;

    // Video bytes waiting for a chunk to fill (0 to 1023).
    uint32_t CarriedBytes() const noexcept { return m_nCarryLen; }

  private:
    // Calls that complete chunks, streamLen bytes waiting, the carried ones
    // first: exactly one (the common case, kept short), or any number.
    QZ_SEPARATE_PATH int32_t WriteOnePacket(QZ_FrameInfo& frame, uint32_t carried,
                                            uint32_t streamLen) noexcept;
    QZ_SEPARATE_PATH int32_t WritePackets(QZ_FrameInfo& frame, uint32_t streamLen) noexcept;

    std::unique_ptr<uint8_t[]> m_pCarry;  // kShCarryStoreSize bytes
    uint32_t m_nCarryLen = 0;
    uint32_t m_nPacketSeq;  // counts modulo 2^32
    PackedTimeCache m_time;
};

}  // namespace qz
