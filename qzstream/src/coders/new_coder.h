// New format: one packet per input, framed by the start code 00 00 01 and a
// packet type byte, with no trailer and no checksum.
//
//   key frame        16-byte header: type, picture description, time, length
//   predicted frame   8-byte header: type, length
//   audio             8-byte header: audio code, rate code, 16-bit length
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_coder.h"

namespace qz {

constexpr size_t kNewStartCodeSize = 3;
constexpr size_t kNewKeyHeaderSize = 16;
constexpr size_t kNewPredictedHeaderSize = 8;
constexpr size_t kNewAudioHeaderSize = 8;
static_assert(kNewStartCodeSize + 1 + 4 + 4 + 4 == kNewKeyHeaderSize, "key-frame header fields");
static_assert(kNewStartCodeSize + 1 + 4 == kNewPredictedHeaderSize, "predicted header fields");

constexpr uint8_t kNewTypeKey = 0xFD;        // encoding codes 2 and 4
constexpr uint8_t kNewTypePredicted = 0xFC;  // encoding codes 2 and 4
constexpr uint8_t kNewTypeKeyCode1 = 0xFB;   // encoding code 1
constexpr uint8_t kNewTypePredictedCode1 = 0xFA;
constexpr uint8_t kNewTypeAudio = 0xF0;

// The audio length field holds 16 bits; longer audio inputs are refused.
constexpr uint32_t kNewMaxAudioLen = 0xFFFF;

class CNewStreamCoder final : public IStreamCoder {
  public:
    CNewStreamCoder() = default;

    // Refuses a frame whose encoding code is not 1, 2 or 4 (the format has no
    // packet type for it) and a null payload with a length. Every frame kind
    // other than key is packed as predicted.
    int32_t InputVideo(QZ_FrameInfo& frame) noexcept override;

    // Refuses audio longer than 65535 bytes and a null payload with a length.
    int32_t InputAudio(QZ_FrameInfo& frame) noexcept override;
};

}  // namespace qz
