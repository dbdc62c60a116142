// New format: one packet per input, framed by the start code 00 00 01 and a
// packet type byte, with no trailer and no checksum.
//
//   key frame        16-byte header: type, picture description, time, length
//   predicted frame   8-byte header: type, length
//   audio             8-byte header: audio code, rate code, 16-bit length
//                    (start_code_audio.h)
#pragma once

#include <cstddef>
#include <cstdint>

#include "coders/start_code_audio.h"
#include "stream_coder.h"

namespace qz {

constexpr size_t kNewKeyHeaderSize = 16;
constexpr size_t kNewPredictedHeaderSize = 8;
constexpr size_t kNewAudioHeaderSize = kStartCodeAudioFieldsSize;

static_assert(kNewKeyHeaderSize + kMaxInputLen <= kOutputBufferSize,
              "the largest key frame fits the buffer");

constexpr uint8_t kNewTypeKey = 0xFD;        // H.264 and H.265
constexpr uint8_t kNewTypePredicted = 0xFC;  // H.264 and H.265
constexpr uint8_t kNewTypeKeyCodeOne = 0xFB;
constexpr uint8_t kNewTypePredictedCodeOne = 0xFA;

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
