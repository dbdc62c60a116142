#include "coders/sh_coder.h"

#include <cstring>

#include "encodings.h"

namespace qz {

CShStreamCoder::CShStreamCoder(uint32_t firstPacketSeq)
    : m_pCarry(new uint8_t[kShCarryStoreSize]), m_nPacketSeq(firstPacketSeq) {
    std::memset(m_pCarry.get(), 0, kShCarryClearedSize);
}

namespace {

// Header bytes 0 to 7, the same in every packet of one call.
uint64_t HeaderStart(const QZ_FrameInfo& frame) noexcept {
    const uint32_t rateAndSize =                                   // bytes 4 to 7:
        QZ_CarriedFrameRate(QZ_STREAM_SH, frame.nFrameRate) << 11  // 5: rate << 3, 5 bits of it
        | QZ_CarriedWidth(QZ_STREAM_SH, frame.nWidth) << 15        // 6: size word: width / 16
        | QZ_CarriedHeight(QZ_STREAM_SH, frame.nHeight) << 21;  // in bits 3-8, height / 16 in 9-15
    return 0xF2010000u | uint64_t{rateAndSize} << 32;           // 0: 00 00 01 F2, 4: reserved 00
}

// Header bytes 8 to 15: the frame time and the packet number.
uint64_t TimeAndNumber(uint32_t packedTime, uint32_t number) noexcept {
    return packedTime | uint64_t{number} << 32;
}

// Fills one chunk with the carried bytes and the input's first ones, then
// puts the input's left bytes into the carry store, in that order: the carried
// bytes leave the store before the left ones replace them. Apart from the
// one-packet path, so that path keeps nothing across a copy.
QZ_SEPARATE_PATH int32_t CopyAroundChunk(uint8_t* chunk, uint8_t* carry, size_t carried,
                                         const uint8_t* in, size_t left) noexcept {
    const size_t take = kShChunkSize - carried;
    if (carried != 0) {
        CopyShort(chunk, carry, carried);
    }
    CopyShort(chunk + carried, in, take);
    if (left != 0) {
        CopyShort(carry, in + take, left);
    }
    return QZ_OK;
}

}  // namespace

int32_t CShStreamCoder::InputVideo(QZ_FrameInfo& frame) noexcept {
    if (QZ_ShVideoRefusal(&frame) != QZ_ACCEPTED) {
        return Refuse(frame);
    }
    const uint32_t n = frame.nInLen;
    const uint32_t carried = m_nCarryLen;
    const uint32_t streamLen = carried + n;  // the bytes waiting for chunks
    if (streamLen >= kShChunkSize) {
        return streamLen < 2 * kShChunkSize ? WriteOnePacket(frame, carried, streamLen)
                                            : WritePackets(frame, streamLen);
    }
    // Still filling: the bytes join the carry store.
    frame.pOutData = m_pBuf.get();
    frame.nOutLen = 0;
    m_nCarryLen = streamLen;
    if (n != 0) {  // a null pInData comes only with no bytes
        CopyShort(m_pCarry.get() + carried, frame.pInData, n);
    }
    return QZ_OK;
}

int32_t CShStreamCoder::WriteOnePacket(QZ_FrameInfo& frame, uint32_t carried,
                                       uint32_t streamLen) noexcept {
    uint8_t* const out = m_pBuf.get();
    const uint32_t left = streamLen - static_cast<uint32_t>(kShChunkSize);  // carried on
    ByteWriter packet(out, kShPacketSize);
    packet.Le64(HeaderStart(frame));
    packet.Le64(TimeAndNumber(m_time.Pack(frame), m_nPacketSeq));
    uint8_t* const chunk = packet.Skip(kShChunkSize);
    ++m_nPacketSeq;
    m_nCarryLen = left;
    frame.pOutData = out;
    frame.nOutLen = static_cast<int32_t>(kShPacketSize);
    if ((carried | left) == 0) {  // an input of exactly one chunk
        CopyShort(chunk, frame.pInData, kShChunkSize);
        return QZ_OK;
    }
    return CopyAroundChunk(chunk, m_pCarry.get(), carried, frame.pInData, left);
}

int32_t CShStreamCoder::WritePackets(QZ_FrameInfo& frame, uint32_t streamLen) noexcept {
    const uint8_t* in = frame.pInData;
    const uint32_t carried = m_nCarryLen;
    const uint32_t packets = streamLen / static_cast<uint32_t>(kShChunkSize);
    const uint32_t left = streamLen % static_cast<uint32_t>(kShChunkSize);  // carried on
    const size_t outLen = size_t{packets} * kShPacketSize;
    uint8_t* const out = m_pBuf.get();
    uint8_t* const carry = m_pCarry.get();

    // Every packet of this call has the header fields of this frame, also the
    // one whose chunk starts with bytes carried from earlier frames; only the
    // packet number differs.
    const uint64_t head = HeaderStart(frame);
    uint64_t timeAndNumber = TimeAndNumber(m_time.Pack(frame), m_nPacketSeq);
    m_nPacketSeq += packets;
    m_nCarryLen = left;
    frame.pOutData = out;
    frame.nOutLen = static_cast<int32_t>(outLen);

    // Packet by packet, header then chunk, so each packet's bytes are written
    // together: the first chunk starts with the carried bytes, each further
    // one takes 1024 input bytes, and the bytes left over go to the carry
    // store once the carried ones have left it.
    ByteWriter packet(out, outLen);
    size_t take = kShChunkSize - carried;
    for (uint32_t p = 0; p < packets; ++p) {
        packet.Le64(head);
        packet.Le64(timeAndNumber);
        uint8_t* const chunk = packet.Skip(kShChunkSize);
        timeAndNumber += uint64_t{1} << 32;  // the number wraps; the time below stays
        if (take != kShChunkSize) {          // the first chunk, after carried bytes
            CopyShort(chunk, carry, carried);
        }
        CopyShort(chunk + (kShChunkSize - take), in, take);
        in += take;
        take = kShChunkSize;
    }
    if (left != 0) {
        CopyShort(carry, in, left);
    }
    return QZ_OK;
}

int32_t CShStreamCoder::InputAudio(QZ_FrameInfo& frame) noexcept {
    return PackStartCodeAudio<kShAudioHeaderSize>(m_pBuf.get(), frame,
                                                  static_cast<uint8_t>(frame.nEncodeType));
}

}  // namespace qz
