#include "coders/new_coder.h"

#include <cassert>

#include "encodings.h"

namespace qz {
namespace {

// Bytes 0 to 3 of a video packet: the start code 00 00 01, then the type.
constexpr uint32_t StartCodeAnd(uint8_t type) noexcept {
    return 0x00010000u | uint32_t{type} << 24;
}

// What a video encoding code gives: bytes 0 to 3 of its key and predicted
// packets, and byte 4 of its key packets. A zero word marks a code the format
// has no packet type for.
struct VideoCodes {
    uint32_t keyHead;
    uint32_t predictedHead;
    uint8_t keyFlag;  // byte 4 of a key frame: 01 for H.265
};

constexpr uint32_t kLastVideoCode = kVideoCodeH264;
constexpr VideoCodes kVideoCodes[kLastVideoCode + 1] = {
    {},
    {StartCodeAnd(kNewTypeKeyCodeOne), StartCodeAnd(kNewTypePredictedCodeOne), 0x00},
    {StartCodeAnd(kNewTypeKey), StartCodeAnd(kNewTypePredicted), 0x01},
    {},
    {StartCodeAnd(kNewTypeKey), StartCodeAnd(kNewTypePredicted), 0x00},
};
static_assert(kVideoCodes[kVideoCodeOne].keyHead != 0 && kVideoCodes[kVideoCodeH265].keyHead != 0 &&
                  kVideoCodes[kVideoCodePicture].keyHead == 0 &&
                  kVideoCodes[kVideoCodeH264].keyHead != 0,
              "the table is indexed by the named codes");

}  // namespace

int32_t CNewStreamCoder::InputVideo(QZ_FrameInfo& frame) noexcept {
    const uint32_t code = frame.nEncodeType;
    if (QZ_NewVideoRefusal(&frame) != QZ_ACCEPTED) {
        return Refuse(frame);
    }
    assert(code <= kLastVideoCode && kVideoCodes[code].keyHead != 0);
    uint8_t* const buf = m_pBuf.get();
    frame.pOutData = buf;
    const VideoCodes& codes = kVideoCodes[code];
    const uint32_t n = frame.nInLen;
    const bool key = frame.nSubType == QZ_FRAME_KEY;
    ByteWriter out(buf, (key ? kNewKeyHeaderSize : kNewPredictedHeaderSize) + n);
    if (key) {
        // Bytes 5 to 7: the rate in bits 0-4 and the attribute in 5-7, then
        // width / 8 and height / 8.
        const uint32_t picture = QZ_CarriedFrameRate(QZ_STREAM_NEW, frame.nFrameRate)  //
                                 | (frame.nVideoAttr & 7u) << 5                        //
                                 | QZ_CarriedWidth(QZ_STREAM_NEW, frame.nWidth) << 5   //
                                 | QZ_CarriedHeight(QZ_STREAM_NEW, frame.nHeight) << 13;
        out.Le64(codes.keyHead                    // 0: 00 00 01, type
                 | uint64_t{codes.keyFlag} << 32  // 4: 01 for H.265
                 | uint64_t{picture} << 40);      // 5: rate and attribute, 6: width, 7: height
        out.Le64(PackDateTime(frame)              // 8: frame time
                 | uint64_t{n} << 32);            // 12: payload length
        assert(out.Size() == kNewKeyHeaderSize);
    } else {
        out.Le64(codes.predictedHead    // 0: 00 00 01, type
                 | uint64_t{n} << 32);  // 4: payload length
        assert(out.Size() == kNewPredictedHeaderSize);
    }
    uint8_t* const payload = out.Skip(n);
    frame.nOutLen = static_cast<int32_t>(out.Size());
    if (n != 0) {  // a null pInData comes only with no bytes
        CopyPayload(payload, frame.pInData, n);
    }
    return QZ_OK;
}

int32_t CNewStreamCoder::InputAudio(QZ_FrameInfo& frame) noexcept {
    return PackStartCodeAudio<kNewAudioHeaderSize>(m_pBuf.get(), frame,
                                                   qzwire::NewAudioCode(frame.nEncodeType));
}

}  // namespace qz
