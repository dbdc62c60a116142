#include "coders/new_coder.h"

#include "encodings.h"

namespace qz {
namespace {

constexpr uint8_t kStartCode[kNewStartCodeSize] = {0x00, 0x00, 0x01};

// The packet types and byte 4 of a key frame for one encoding code.
struct VideoCodes {
    uint8_t keyType;
    uint8_t predictedType;
    uint8_t keyByte4;
};

bool LookUpVideoCodes(uint32_t encodeType, VideoCodes& codes) noexcept {
    switch (encodeType) {
        case 1: codes = {kNewTypeKeyCode1, kNewTypePredictedCode1, 0x00}; return true;
        case 2: codes = {kNewTypeKey, kNewTypePredicted, 0x01}; return true;
        case 4: codes = {kNewTypeKey, kNewTypePredicted, 0x00}; return true;
        default: return false;
    }
}

// The whole 32-bit code is matched: 263 (0x107) is not 7.
uint8_t AudioCode(uint32_t encodeType) noexcept {
    switch (encodeType) {
        case 7:
        case 8:
        case 9:
        case 11:
        case 13:
        case 14: return static_cast<uint8_t>(encodeType);
        case 26: return 0x17;
        default: return 0;
    }
}

}  // namespace

int32_t CNewStreamCoder::InputVideo(QZ_FrameInfo& frame) noexcept {
    ByteWriter out = BeginPacket(frame);
    VideoCodes codes{};
    if (!HasReadablePayload(frame) || !LookUpVideoCodes(frame.nEncodeType, codes)) {
        return kRefused;
    }

    out.Array(kStartCode);  // 0: start code 00 00 01
    if (frame.nSubType == QZ_FRAME_KEY) {
        out.U8(codes.keyType);                              // 3: packet type
        out.U8(codes.keyByte4);                             // 4: 01 for code 2, else 00
        out.U8((frame.nFrameRate & 0x1Fu) |                 // 5: rate in bits 0-4,
               (frame.nVideoAttr & 7u) << 5);               //    attribute in bits 5-7
        out.U8(static_cast<uint32_t>(frame.nWidth >> 3));   // 6: width / 8
        out.U8(static_cast<uint32_t>(frame.nHeight >> 3));  // 7: height / 8
        out.Le32(PackDateTime(frame));                      // 8: frame time
        out.Le32(frame.nInLen);                             // 12: payload length
    } else {
        out.U8(codes.predictedType);  // 3: packet type
        out.Le32(frame.nInLen);       // 4: payload length
    }
    out.Bytes(frame.pInData, frame.nInLen);  // payload
    return static_cast<int32_t>(out.Size());
}

int32_t CNewStreamCoder::InputAudio(QZ_FrameInfo& frame) noexcept {
    ByteWriter out = BeginPacket(frame);
    if (!HasReadablePayload(frame) || frame.nInLen > kNewMaxAudioLen) {
        return kRefused;
    }

    out.Array(kStartCode);                            // 0: start code 00 00 01
    out.U8(kNewTypeAudio);                            // 3: packet type
    out.U8(AudioCode(frame.nEncodeType));             // 4: audio code
    out.U8(SampleRateByte(frame.nSampleRate, 0xFF));  // 5: rate code, FF for none
    out.Le16(frame.nInLen);                           // 6: payload length
    out.Bytes(frame.pInData, frame.nInLen);           // payload
    return static_cast<int32_t>(out.Size());
}

}  // namespace qz
