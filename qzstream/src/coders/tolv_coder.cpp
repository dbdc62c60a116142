#include "coders/tolv_coder.h"

#include "encodings.h"

namespace qz {
namespace {

constexpr uint8_t kTolvMagic[4] = {'T', 'O', 'L', 'V'};
constexpr uint8_t kTolvTrailerMagic[4] = {'t', 'o', 'l', 'v'};

constexpr uint8_t kTagPictureSize = 0x80;
constexpr uint8_t kTagEncoding = 0x81;
constexpr uint8_t kTagAudio = 0x83;

uint8_t ByteSum(const uint8_t* p, size_t n) noexcept {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += p[i];
    }
    return static_cast<uint8_t>(sum);
}

uint8_t VideoEncodingCode(uint32_t encodeType) noexcept {
    switch (encodeType) {
        case kTolvEncodeRemapped: return 8;
        case kTolvEncodePicture: return 5;
        default: return static_cast<uint8_t>(encodeType);
    }
}

}  // namespace

int32_t CTolvStreamCoder::InputVideo(QZ_FrameInfo& frame) noexcept {
    ByteWriter out = BeginPacket(frame);
    if (frame.pInData == nullptr || frame.nInLen == 0) {
        return kRefused;
    }

    // Picture frames are recognised by their encoding code before the frame
    // kind is looked at; every non-zero kind counts as predicted.
    PacketHead head{};
    size_t extLen = kTolvVideoExtSize;
    if (frame.nEncodeType == kTolvEncodePicture) {
        head.type = kTolvTypePicture;
        m_nFrameRate = frame.nFrameRate != 0 ? frame.nFrameRate : kTolvDefaultFrameRate;
    } else if (frame.nSubType == QZ_FRAME_KEY) {
        head.type = kTolvTypeKey;
        m_nFrameRate = frame.nFrameRate != 0 ? frame.nFrameRate : kTolvDefaultFrameRate;
        if (frame.nWidth > kTolvWideThreshold) {
            m_nFrameRate = kTolvWideFrameRate;
        }
    } else {
        head.type = kTolvTypePredicted;
        extLen = 0;
    }
    head.kind = static_cast<uint8_t>(frame.nSubType);
    head.byte6 = 0x00;

    // The clock steps before it is written: a new coder's first packet already
    // carries one step.
    m_nTimeStamp += static_cast<uint32_t>(1000 / m_nFrameRate);
    head.clock = static_cast<uint16_t>(m_nTimeStamp);

    const uint8_t ext[kTolvVideoExtSize] = {
        kTagPictureSize,                                     // picture-size block
        static_cast<uint8_t>((2u - frame.nVideoAttr) & 3u),  // attribute, 0 -> 2, 2 -> 0
        static_cast<uint8_t>(frame.nWidth >> 3),             // width / 8
        static_cast<uint8_t>(frame.nHeight >> 3),            // height / 8
        kTagEncoding,                                        // encoding block
        0x00,                                                // reserved
        VideoEncodingCode(frame.nEncodeType),                // encoding code
        frame.nFrameRate,                                    // the host's rate, 0 kept
    };
    return WritePacket(frame, out, head, ext, extLen);
}

int32_t CTolvStreamCoder::InputAudio(QZ_FrameInfo& frame) noexcept {
    ByteWriter out = BeginPacket(frame);
    if (frame.pInData == nullptr || frame.nInLen == 0) {
        return kRefused;
    }

    // Audio never touches the clock.
    PacketHead head{};
    head.type = kTolvTypeAudio;
    head.kind = 0x00;
    head.byte6 = 0xFF;
    head.clock = 0;

    const uint8_t ext[kTolvAudioExtSize] = {
        kTagAudio,                                // audio block
        frame.nAudioAttr,                         // attribute
        static_cast<uint8_t>(frame.nEncodeType),  // encoding code
        SampleRateByte(frame.nSampleRate, 0x00),  // rate code, 0 for none
    };
    return WritePacket(frame, out, head, ext, kTolvAudioExtSize);
}

int32_t CTolvStreamCoder::WritePacket(const QZ_FrameInfo& frame, ByteWriter& out,
                                      const PacketHead& head, const uint8_t* ext,
                                      size_t extLen) noexcept {
    const uint32_t total =
        static_cast<uint32_t>(kTolvHeaderSize + extLen + frame.nInLen + kTolvTrailerSize);

    out.Bytes(kTolvMagic, sizeof kTolvMagic);                // 0: magic "TOLV"
    out.U8(head.type);                                       // 4: packet type
    out.U8(head.kind);                                       // 5: frame kind
    out.U8(head.byte6);                                      // 6: 0x00 video, 0xFF audio
    out.U8(0xFF);                                            // 7: fixed
    out.Le32(frame.nFrameSeq);                               // 8: frame sequence number
    out.Le32(total);                                         // 12: total packet length
    out.Le32(PackDateTime(frame));                           // 16: frame time
    out.Le16(head.clock);                                    // 20: millisecond clock, low 16 bits
    out.U8(static_cast<uint32_t>(extLen));                   // 22: extension length
    out.U8(ByteSum(out.Data(), kTolvChecksumOffset));        // 23: checksum of bytes 0-22
    out.Bytes(ext, extLen);                                  // 24: extension
    out.Bytes(frame.pInData, frame.nInLen);                  // payload
    out.Bytes(kTolvTrailerMagic, sizeof kTolvTrailerMagic);  // trailer magic "tolv"
    out.Le32(total);                                         // total packet length again
    return static_cast<int32_t>(total);
}

}  // namespace qz
