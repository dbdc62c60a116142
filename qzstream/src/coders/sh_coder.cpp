#include "coders/sh_coder.h"

#include <cstring>

#include "encodings.h"

namespace qz {
namespace {

constexpr uint8_t kVideoStartCode[4] = {0x00, 0x00, 0x01, 0xF2};

// Header bytes 0 to 11, the same in every packet of one call.
constexpr size_t kShSharedHeaderSize = 12;
static_assert(kShSharedHeaderSize + 4 == kShVideoHeaderSize, "the packet number ends the header");
constexpr uint8_t kAudioStartCode[4] = {0x00, 0x00, 0x01, 0xF0};

}  // namespace

CShStreamCoder::CShStreamCoder(uint32_t firstPacketSeq)
    : m_pCarry(new uint8_t[kShMaxCarry]), m_nPacketSeq(firstPacketSeq) {}

int32_t CShStreamCoder::InputVideo(QZ_FrameInfo& frame) noexcept {
    ByteWriter out = BeginPacket(frame);
    if (!HasReadablePayload(frame)) {
        return kRefused;
    }
    const uint8_t* in = frame.pInData;
    size_t left = frame.nInLen;

    if (m_nCarryLen + left < kShChunkSize) {
        if (left != 0) {
            std::memcpy(m_pCarry.get() + m_nCarryLen, in, left);
        }
        m_nCarryLen += static_cast<uint32_t>(left);
        return 0;
    }

    // Every packet of this call has the same first 12 header bytes, taken from
    // this frame, also the one whose chunk starts with bytes carried from
    // earlier frames; only the packet number differs. The first packet's are
    // written field by field, the others copy them.
    const uint8_t* sharedHeader = nullptr;
    uint32_t number = m_nPacketSeq;
    auto writeHeader = [&out, &frame, &sharedHeader, &number] {
        if (sharedHeader != nullptr) {
            out.Fixed<kShSharedHeaderSize>(sharedHeader);
        } else {
            sharedHeader = out.Cursor();
            out.Array(kVideoStartCode);                   // 0: start code 00 00 01 F2
            out.U8(0x00);                                 // 4: reserved
            out.U8(uint32_t{frame.nFrameRate} << 3);      // 5: frame rate << 3
            out.Le16((frame.nWidth >> 4 & 0x3Fu) << 3 |   // 6: size word: width / 16 in
                     (frame.nHeight >> 4 & 0x7Fu) << 9);  //    bits 3-8, height / 16 in 9-15
            out.Le32(PackDateTime(frame));                // 8: frame time
        }
        out.Le32(number++);  // 12: packet number
    };

    if (m_nCarryLen > 0) {
        const size_t fill = kShChunkSize - m_nCarryLen;
        writeHeader();
        out.Bytes(m_pCarry.get(), m_nCarryLen);
        out.Bytes(in, fill);
        in += fill;
        left -= fill;
    }
    while (left >= kShChunkSize) {
        writeHeader();
        out.Bytes(in, kShChunkSize);
        in += kShChunkSize;
        left -= kShChunkSize;
    }
    if (left != 0) {
        std::memcpy(m_pCarry.get(), in, left);
    }
    m_nCarryLen = static_cast<uint32_t>(left);
    m_nPacketSeq = number;
    return static_cast<int32_t>(out.Size());
}

int32_t CShStreamCoder::InputAudio(QZ_FrameInfo& frame) noexcept {
    ByteWriter out = BeginPacket(frame);
    if (!HasReadablePayload(frame) || frame.nInLen > kShMaxAudioLen) {
        return kRefused;
    }
    out.Array(kAudioStartCode);                       // 0: start code 00 00 01 F0
    out.U8(frame.nEncodeType);                        // 4: encoding code, low byte
    out.U8(SampleRateByte(frame.nSampleRate, 0xFF));  // 5: rate code, FF for none
    out.Le16(frame.nInLen);                           // 6: payload length
    out.Zeros(8);                                     // 8: reserved
    out.Bytes(frame.pInData, frame.nInLen);           // 16: payload
    return static_cast<int32_t>(out.Size());
}

}  // namespace qz
