#include "coders/sh_coder.h"

#include <cstring>

#include "encodings.h"

namespace qz {

CShStreamCoder::CShStreamCoder(uint32_t firstPacketSeq)
    : m_pCarry(VideoRegion() + kShVideoHeaderSize), m_nPacketSeq(firstPacketSeq) {}

int32_t CShStreamCoder::InputVideo(QZ_FrameInfo& frame) noexcept {
    if (!HasReadablePayload(frame)) {
        return Refuse(frame);
    }
    const uint8_t* in = frame.pInData;
    const uint32_t n = frame.nInLen;
    const uint32_t carried = m_nCarryLen;
    uint8_t* carry = m_pCarry;
    const uint32_t streamLen = carried + n;  // the bytes waiting for chunks

    if (streamLen < kShChunkSize) {  // still filling: the bytes join the carry
        frame.pOutData = carry - kShVideoHeaderSize;
        frame.nOutLen = 0;
        m_nCarryLen = streamLen;
        if (n != 0) {  // a null pInData comes only with no bytes
            std::memcpy(carry + carried, in, n);
        }
        return QZ_OK;
    }

    const uint32_t packets = streamLen / kShChunkSize;
    const uint32_t left = streamLen % kShChunkSize;  // carried on to the next call
    const size_t outLen = size_t{packets} * kShPacketSize;
    uint8_t* out = carry - kShVideoHeaderSize;
    const uint8_t* const regionEnd = m_pBuf.get() + kOutputBufferSize;
    if (static_cast<size_t>(regionEnd - out) < outLen + kShVideoHeaderSize + left) {
        out = VideoRegion();
        std::memcpy(out + kShVideoHeaderSize, carry, carried);
        carry = out + kShVideoHeaderSize;
    }

    // Every packet of this call has the header fields of this frame, also the
    // one whose chunk starts with bytes carried from earlier frames; only the
    // packet number differs.
    const uint64_t head = 0xF2010000u  // 0: 00 00 01 F2
                                       // 4: reserved, 00
                          | uint64_t{static_cast<uint8_t>(frame.nFrameRate << 3)}
                                << 40                                    // 5: frame rate << 3
                          | uint64_t{(frame.nWidth >> 4 & 0x3Fu) << 3 |  // 6: size word: width
                                     (frame.nHeight >> 4 & 0x7Fu) << 9}
                                << 48;                        //    / 16 in bits 3-8,
                                                              //    height / 16 in 9-15
    uint64_t timeAndNumber = PackDateTime(frame)              // 8: frame time
                             | uint64_t{m_nPacketSeq} << 32;  // 12: packet number
    m_nPacketSeq += packets;
    m_nCarryLen = left;
    m_pCarry = out + outLen + kShVideoHeaderSize;
    frame.pOutData = out;
    frame.nOutLen = static_cast<int32_t>(outLen);

    // The headers first, then the copies: the first chunk completes the
    // carried bytes, each further one takes 1024 input bytes, and the bytes
    // left over go behind the next packet's header.
    ByteWriter headers(out, outLen);
    for (uint32_t p = 0; p < packets; ++p) {
        headers.Le64(head);
        headers.Le64(timeAndNumber);
        headers.Skip(kShChunkSize);
        timeAndNumber += uint64_t{1} << 32;  // the number wraps; the time below stays
    }
    uint8_t* dst = carry + carried;
    size_t len = kShChunkSize - carried;
    for (uint32_t p = 0; p < packets; ++p) {
        std::memcpy(dst, in, len);
        in += len;
        dst += len + kShVideoHeaderSize;
        len = OpaqueSize(kShChunkSize);
    }
    if (left != 0) {
        std::memcpy(dst, in, left);
    }
    return QZ_OK;
}

int32_t CShStreamCoder::InputAudio(QZ_FrameInfo& frame) noexcept {
    return PackStartCodeAudio<kShAudioHeaderSize>(m_pBuf.get(), frame,
                                                  static_cast<uint8_t>(frame.nEncodeType));
}

}  // namespace qz
