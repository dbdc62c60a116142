// The abstract coder every packet format derives from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "byte_writer.h"
#include "qzstream.h"

namespace qz {

// Every coder owns one output buffer of this size. It is never cleared as a
// whole: each packet is written from its start.
constexpr size_t kOutputBufferSize = 1048576;

// The export layer rejects longer inputs, so coders may rely on this bound.
constexpr uint32_t kMaxInputLen = QZ_MAX_INPUT_LEN;

// Result of an input call that refuses the frame.
constexpr int32_t kRefused = QZ_OUT_REFUSED;

class IStreamCoder {
  public:
    virtual ~IStreamCoder() = default;

    IStreamCoder(const IStreamCoder&) = delete;
    IStreamCoder& operator=(const IStreamCoder&) = delete;

    // Each packs one input at the start of the output buffer and returns the
    // number of packet bytes: 0 when nothing was produced, kRefused when the
    // frame is refused. Both point frame.pOutData at the buffer first, also
    // when they refuse. Precondition: frame.nInLen <= kMaxInputLen.
    virtual int32_t InputVideo(QZ_FrameInfo& frame) noexcept = 0;
    virtual int32_t InputAudio(QZ_FrameInfo& frame) noexcept = 0;

  protected:
    // Allocates the output buffer; throws std::bad_alloc when memory runs out.
    IStreamCoder() : m_pBuf(new uint8_t[kOutputBufferSize]) {}

    // Points the record at the output buffer and returns a writer at its start.
    ByteWriter BeginPacket(QZ_FrameInfo& frame) noexcept {
        frame.pOutData = m_pBuf.get();
        return ByteWriter(m_pBuf.get(), kOutputBufferSize);
    }

    std::unique_ptr<uint8_t[]> m_pBuf;
};

// A payload is usable when its pointer can be read for its length.
inline bool HasReadablePayload(const QZ_FrameInfo& frame) noexcept {
    return frame.pInData != nullptr || frame.nInLen == 0;
}

}  // namespace qz
