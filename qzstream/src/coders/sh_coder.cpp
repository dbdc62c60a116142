#include "coders/sh_coder.h"

#include <cstring>

#include "encodings.h"

namespace qz {

CShStreamCoder::CShStreamCoder(uint32_t firstPacketSeq)
    : m_pCarry(VideoRegion() + kShVideoHeaderSize),
      m_pRewindAt(VideoRegion() + kShVideoHeaderSize + kShRewindDistance),
      m_nPacketSeq(firstPacketSeq) {}

namespace {

// Header bytes 0 to 7, the same in every packet of one call.
uint64_t HeaderStart(const QZ_FrameInfo& frame) noexcept {
    const uint32_t rateAndSize =                          // bytes 4 to 7:
        (frame.nFrameRate & 0x1Fu) << 11                  // 5: frame rate << 3, its low 5 bits
        | (uint32_t{frame.nWidth} << 15 & 0x01F80000u)    // 6: size word: width / 16 in
        | (uint32_t{frame.nHeight} << 21 & 0xFE000000u);  // bits 3-8, height / 16 in 9-15
    return 0xF2010000u | uint64_t{rateAndSize} << 32;     // 0: 00 00 01 F2, 4: reserved 00
}

// Header bytes 8 to 15: the frame time and the packet number.
uint64_t TimeAndNumber(uint32_t packedTime, uint32_t number) noexcept {
    return packedTime | uint64_t{number} << 32;
}

// Copies a chunk's n input bytes to chunk and the left bytes after them to
// next, behind the following packet's header. Apart from the one-packet path,
// so that path keeps nothing across a copy.
QZ_SEPARATE_PATH int32_t CopyChunkAndLeft(uint8_t* chunk, const uint8_t* in, size_t n,
                                          uint8_t* next, size_t left) noexcept {
    CopyPayload(chunk, in, n);
    CopyPayload(next, in + n, left);
    return QZ_OK;
}

}  // namespace

int32_t CShStreamCoder::InputVideo(QZ_FrameInfo& frame) noexcept {
    if (!HasReadablePayload(frame)) {
        return Refuse(frame);
    }
    const uint32_t n = frame.nInLen;
    const uint32_t carried = m_nCarryLen;
    const uint32_t streamLen = carried + n;  // the bytes waiting for chunks
    if (streamLen >= kShChunkSize) {
        return streamLen < 2 * kShChunkSize ? WriteOnePacket(frame, carried, streamLen)
                                            : WritePackets(frame, streamLen);
    }
    // Still filling: the bytes join the carry, where the packet needs them.
    uint8_t* const carry = m_pCarry;
    frame.pOutData = carry - kShVideoHeaderSize;
    frame.nOutLen = 0;
    m_nCarryLen = streamLen;
    if (n != 0) {  // a null pInData comes only with no bytes
        CopyPayload(carry + carried, frame.pInData, n);
    }
    return QZ_OK;
}

int32_t CShStreamCoder::WriteOnePacket(QZ_FrameInfo& frame, uint32_t carried,
                                       uint32_t streamLen) noexcept {
    const uint32_t time = m_time.Pack(frame);
    // With nothing carried the packet goes to the region's start for free;
    // past the rewind point the general path takes the carried bytes back.
    uint8_t* carry = VideoRegion() + kShVideoHeaderSize;
    if (carried != 0) {
        carry = m_pCarry;
        if (carry > m_pRewindAt) {
            return WritePackets(frame, streamLen);
        }
    }
    const uint32_t left = streamLen - static_cast<uint32_t>(kShChunkSize);  // carried on
    uint8_t* const out = carry - kShVideoHeaderSize;
    uint8_t* const next = out + kShPacketSize + kShVideoHeaderSize;
    const uint8_t* const in = frame.pInData;
    ByteWriter header(out, kShVideoHeaderSize);
    header.Le64(HeaderStart(frame));
    header.Le64(TimeAndNumber(time, m_nPacketSeq));
    ++m_nPacketSeq;
    m_nCarryLen = left;
    m_pCarry = next;
    frame.pOutData = out;
    frame.nOutLen = static_cast<int32_t>(kShPacketSize);

    // The chunk completes the carried bytes; the bytes left over go behind the
    // next packet's header.
    const size_t take = kShChunkSize - carried;
    if (left != 0) {
        return CopyChunkAndLeft(carry + carried, in, take, next, left);
    }
    CopyPayload(carry + carried, in, take);
    return QZ_OK;
}

int32_t CShStreamCoder::WritePackets(QZ_FrameInfo& frame, uint32_t streamLen) noexcept {
    const uint8_t* in = frame.pInData;
    const uint32_t carried = m_nCarryLen;
    const uint32_t packets = streamLen / static_cast<uint32_t>(kShChunkSize);
    const uint32_t left = streamLen % static_cast<uint32_t>(kShChunkSize);  // carried on
    const size_t outLen = size_t{packets} * kShPacketSize;
    uint8_t* carry = m_pCarry;
    uint8_t* out = carry - kShVideoHeaderSize;
    // Back to the region's start when that is free (nothing carried), when
    // the position has passed the rewind point, or when this call would not
    // fit before the region's end.
    const uint8_t* const regionEnd = m_pBuf.get() + kOutputBufferSize;
    if (carried == 0 || carry > m_pRewindAt ||
        static_cast<size_t>(regionEnd - out) < outLen + kShVideoHeaderSize + left) {
        out = VideoRegion();
        std::memmove(out + kShVideoHeaderSize, carry, carried);  // the only second copy
        carry = out + kShVideoHeaderSize;
    }

    // Every packet of this call has the header fields of this frame, also the
    // one whose chunk starts with bytes carried from earlier frames; only the
    // packet number differs.
    const uint64_t head = HeaderStart(frame);
    uint64_t timeAndNumber = TimeAndNumber(m_time.Pack(frame), m_nPacketSeq);
    m_nPacketSeq += packets;
    m_nCarryLen = left;
    m_pCarry = out + outLen + kShVideoHeaderSize;
    frame.pOutData = out;
    frame.nOutLen = static_cast<int32_t>(outLen);

    // Packet by packet, header then chunk, so each packet's bytes are written
    // together: the first chunk completes the carried bytes, each further one
    // takes 1024 input bytes, and the bytes left over go behind the next
    // packet's header.
    ByteWriter packet(out, outLen);
    uint8_t* dst = carry + carried;
    size_t len = kShChunkSize - carried;
    for (uint32_t p = 0; p < packets; ++p) {
        packet.Le64(head);
        packet.Le64(timeAndNumber);
        packet.Skip(kShChunkSize);
        timeAndNumber += uint64_t{1} << 32;  // the number wraps; the time below stays
        CopyPayload(dst, in, len);
        in += len;
        dst += len + kShVideoHeaderSize;
        len = kShChunkSize;
    }
    if (left != 0) {
        CopyPayload(dst, in, left);
    }
    return QZ_OK;
}

int32_t CShStreamCoder::InputAudio(QZ_FrameInfo& frame) noexcept {
    return PackStartCodeAudio<kShAudioHeaderSize>(m_pBuf.get(), frame,
                                                  static_cast<uint8_t>(frame.nEncodeType));
}

}  // namespace qz
