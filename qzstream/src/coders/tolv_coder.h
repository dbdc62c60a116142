// TOLV format: one self-contained packet per input.
//
//   24-byte header  "TOLV", type, lengths, time, clock, checksum
//   extension       8 bytes for key and picture frames, 0 for predicted
//                   frames, 4 for audio
//   payload         the input bytes unchanged
//   8-byte trailer  "tolv" and the total length again
#pragma once

#include <cstddef>
#include <cstdint>

#include "encodings.h"
#include "stream_coder.h"

namespace qz {

constexpr size_t kTolvHeaderSize = 24;
constexpr size_t kTolvTrailerSize = 8;
constexpr size_t kTolvVideoExtSize = 8;
constexpr size_t kTolvAudioExtSize = 4;

constexpr size_t kTolvMaxPacketSize =
    kTolvHeaderSize + kTolvVideoExtSize + kMaxInputLen + kTolvTrailerSize;
static_assert(kTolvMaxPacketSize <= kOutputBufferSize, "the largest key frame fits the buffer");

constexpr uint8_t kTolvTypeKey = 0xFD;
constexpr uint8_t kTolvTypePredicted = 0xFC;
constexpr uint8_t kTolvTypePicture = 0xFB;
constexpr uint8_t kTolvTypeAudio = 0xF0;

// The clock's rate: a new coder's, the one a key or picture frame with rate 0
// sets, and the one key frames wider than kTolvWideThreshold force.
constexpr uint32_t kTolvDefaultFrameRate = 25;
constexpr uint32_t kTolvWideThreshold = 500;
constexpr uint32_t kTolvWideFrameRate = 50;

class CTolvStreamCoder final : public IStreamCoder {
  public:
    CTolvStreamCoder();

    int32_t InputVideo(QZ_FrameInfo& frame) noexcept override;
    int32_t InputAudio(QZ_FrameInfo& frame) noexcept override;

  private:
    // Key and picture frames: they set the clock's rate and carry the picture
    // description.
    QZ_SEPARATE_PATH int32_t InputKeyOrPicture(QZ_FrameInfo& frame, bool picture) noexcept;

    // Writes the packet: the header whose bytes 4 to 7 are typeWord and whose
    // clock bytes are clock, an extension of ExtLen bytes, the trailer, then
    // the payload.
    template <size_t ExtLen>
    int32_t WritePacket(QZ_FrameInfo& frame, uint32_t typeWord, uint32_t clock,
                        uint64_t ext) noexcept;

    // The clock advances by 1000 / rate ms with every video packet. The step
    // is kept rather than the rate, so a packet needs no division or lookup.
    uint32_t m_nClockMs = 0;  // wraps modulo 2^32; packets carry the low 16 bits
    uint32_t m_nClockStepMs;  // 1000 / the current rate, never from a rate of 0
    PackedTimeCache m_time;
};

}  // namespace qz
