// The audio packet New and Sh share, framed like their video by a start code:
//
//   0  00 00 01 F0
//   4  the audio code (each format maps nEncodeType its own way)
//   5  the sample-rate code, FF for a rate without one
//   6  the payload length, 16 bits
//   8  zero bytes up to the format's header size (none in New, 8 in Sh)
//      then the payload
#pragma once

#include <cstddef>
#include <cstdint>
#include "encodings.h"
#include "stream_coder.h"

namespace qz {

// Bytes 0 to 7, which both formats write.
constexpr size_t kStartCodeAudioFieldsSize = 8;

// The length field holds 16 bits: longer audio is refused, since a wrong
// length would break every reader's framing (qzstream_rules.h).
constexpr uint32_t kMaxStartCodeAudioLen = QZ_MAX_START_CODE_AUDIO_LEN;

// Writes an audio packet whose header is HeaderSize bytes at buf, or refuses
// the frame (a null payload with a length, or audio too long for the field).
template <size_t HeaderSize>
int32_t PackStartCodeAudio(uint8_t* buf, QZ_FrameInfo& frame, uint8_t code) noexcept {
    static_assert(HeaderSize == kStartCodeAudioFieldsSize || HeaderSize == 16,
                  "the fields, then whole zero words");
    static_assert(HeaderSize + kMaxStartCodeAudioLen <= kOutputBufferSize,
                  "the longest audio packet fits the buffer");
    frame.pOutData = buf;
    const uint32_t n = frame.nInLen;
    if (QZ_StartCodeAudioRefusal(&frame) != QZ_ACCEPTED) {
        frame.nOutLen = kRefused;
        return QZ_OK;
    }
    ByteWriter out(buf, HeaderSize + n);
    out.Le64(0xF0010000u                                                // 0: 00 00 01 F0
             | uint64_t{code} << 32                                     // 4: audio code
             | uint64_t{SampleRateByte(frame.nSampleRate, 0xFF)} << 40  // 5: rate code
             | uint64_t{n} << 48);                                      // 6: payload length
    if constexpr (HeaderSize == 16) {
        out.Le64(0);  // 8: reserved
    }
    uint8_t* const payload = out.Skip(n);
    frame.nOutLen = static_cast<int32_t>(out.Size());
    if (n != 0) {  // a null pInData comes only with no bytes
        CopyPayload(payload, frame.pInData, n);
    }
    return QZ_OK;
}

}  // namespace qz
