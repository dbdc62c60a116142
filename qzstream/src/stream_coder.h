// The abstract coder every packet format derives from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "byte_writer.h"
#include "qzstream.h"
#include "qzstream_rules.h"

namespace qz {

// Every coder owns one output buffer of this size. It is never cleared as a
// whole: each packet is written over whatever earlier packets left.
constexpr size_t kOutputBufferSize = QZ_OUTPUT_BUFFER_SIZE;

// The output buffer starts on a page boundary, so a packet's payload always
// lies at the same page offset (the size of the header before it), whatever
// the C library's allocator does; CopyPayload reckons its slow window from the
// two addresses' page offsets.
constexpr size_t kOutputBufferAlignment = kCopyPageSize;

// The export layer rejects longer inputs, so coders may rely on this bound.
constexpr uint32_t kMaxInputLen = QZ_MAX_INPUT_LEN;

// nOutLen of an input call that refuses the frame.
constexpr int32_t kRefused = QZ_OUT_REFUSED;

class IStreamCoder {
  public:
    virtual ~IStreamCoder() = default;

    IStreamCoder(const IStreamCoder&) = delete;
    IStreamCoder& operator=(const IStreamCoder&) = delete;

    // Each packs one input into the output buffer from its start, points
    // frame.pOutData at that start (on every call, also when the frame is
    // refused or nothing is produced) and stores the packet's length in
    // frame.nOutLen: 0 when nothing was produced, kRefused when the frame is
    // refused. They return QZ_OK, so the export layer hands its result on
    // without touching the record again. Preconditions: frame.nInLen <=
    // kMaxInputLen, and the input does not overlap the output buffer (see
    // OverlapsOutput).
    virtual int32_t InputVideo(QZ_FrameInfo& frame) noexcept = 0;
    virtual int32_t InputAudio(QZ_FrameInfo& frame) noexcept = 0;

    // Whether data points into the output buffer, or its n bytes reach into
    // it (qzstream_rules.h). Such an input would be copied onto itself, so
    // the export layer refuses it.
    bool OverlapsOutput(const uint8_t* data, uint32_t n) const noexcept {
        return QZ_InputInOutput(data, n, m_pBuf.get()) != 0;
    }

  protected:
    // Allocates the output buffer; throws std::bad_alloc when memory runs out.
    IStreamCoder()
        : m_pBuf(static_cast<uint8_t*>(
              ::operator new[](kOutputBufferSize, std::align_val_t{kOutputBufferAlignment}))) {}

    // The refusal every input call reports the same way.
    int32_t Refuse(QZ_FrameInfo& frame) const noexcept {
        frame.pOutData = m_pBuf.get();
        frame.nOutLen = kRefused;
        return QZ_OK;
    }

    // Releases the buffer the way it was allocated, aligned.
    struct AlignedDelete {
        void operator()(uint8_t* p) const noexcept {
            ::operator delete[](p, std::align_val_t{kOutputBufferAlignment});
        }
    };

    std::unique_ptr<uint8_t[], AlignedDelete> m_pBuf;
};

}  // namespace qz
