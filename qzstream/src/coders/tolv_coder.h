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

#include "stream_coder.h"

namespace qz {

constexpr size_t kTolvHeaderSize = 24;
constexpr size_t kTolvTrailerSize = 8;
constexpr size_t kTolvVideoExtSize = 8;
constexpr size_t kTolvAudioExtSize = 4;
// Sum of header bytes 0 to 22 lands in byte 23.
constexpr size_t kTolvChecksumOffset = 23;

constexpr uint8_t kTolvTypeKey = 0xFD;
constexpr uint8_t kTolvTypePredicted = 0xFC;
constexpr uint8_t kTolvTypePicture = 0xFB;
constexpr uint8_t kTolvTypeAudio = 0xF0;

// The host's encoding codes the TOLV format maps.
constexpr uint32_t kTolvEncodePicture = 3;   // picture frames; written as 5
constexpr uint32_t kTolvEncodeRemapped = 4;  // written as 8

constexpr int32_t kTolvDefaultFrameRate = 25;
// Key frames wider than this force the clock's rate to kTolvWideFrameRate.
constexpr uint32_t kTolvWideThreshold = 500;
constexpr int32_t kTolvWideFrameRate = 50;

static_assert(kTolvHeaderSize + kTolvTrailerSize == 32, "TOLV frame without extension");
static_assert(kTolvChecksumOffset == kTolvHeaderSize - 1, "checksum is the last header byte");

class CTolvStreamCoder final : public IStreamCoder {
  public:
    CTolvStreamCoder() = default;

    int32_t InputVideo(QZ_FrameInfo& frame) noexcept override;
    int32_t InputAudio(QZ_FrameInfo& frame) noexcept override;

  private:
    // The header fields that differ between video and audio packets.
    struct PacketHead {
        uint8_t type;    // packet type
        uint8_t kind;    // byte 5: low byte of the frame kind, 0 for audio
        uint8_t byte6;   // 0x00 video, 0xFF audio
        uint16_t clock;  // low 16 bits of the clock, 0 for audio
    };

    // Writes the packet: header, an extension of ExtLen bytes, payload and
    // trailer; returns the total length.
    template <size_t ExtLen>
    static int32_t WritePacket(ByteWriter out, const QZ_FrameInfo& frame, const PacketHead& head,
                               const uint8_t* ext) noexcept;

    uint32_t m_nTimeStamp = 0;                     // millisecond clock, wraps modulo 2^32
    int32_t m_nFrameRate = kTolvDefaultFrameRate;  // sets the clock's step; never 0
};

}  // namespace qz
