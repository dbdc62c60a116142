// Sequential little-endian writer over a caller-owned byte buffer.
//
// Every packet field goes through here: each multi-byte value is stored byte
// by byte with explicit shifts, so the output is the same on any host byte
// order and needs no alignment. The writer never allocates. Callers size their
// packets before writing; the capacity is checked in debug builds only, since
// the export layer's input limit already guarantees every packet fits.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qz {

class ByteWriter {
  public:
    ByteWriter(uint8_t* dst, size_t capacity) noexcept : m_pDst(dst), m_nCapacity(capacity) {}

    void U8(uint32_t v) noexcept {
        Reserve(1);
        m_pDst[m_nPos++] = static_cast<uint8_t>(v);
    }

    void Le16(uint32_t v) noexcept {
        Reserve(2);
        m_pDst[m_nPos] = static_cast<uint8_t>(v);
        m_pDst[m_nPos + 1] = static_cast<uint8_t>(v >> 8);
        m_nPos += 2;
    }

    void Le32(uint32_t v) noexcept {
        Reserve(4);
        m_pDst[m_nPos] = static_cast<uint8_t>(v);
        m_pDst[m_nPos + 1] = static_cast<uint8_t>(v >> 8);
        m_pDst[m_nPos + 2] = static_cast<uint8_t>(v >> 16);
        m_pDst[m_nPos + 3] = static_cast<uint8_t>(v >> 24);
        m_nPos += 4;
    }

    // Copies n bytes; src may be null when n is 0.
    void Bytes(const void* src, size_t n) noexcept {
        Reserve(n);
        if (n != 0) {
            std::memcpy(m_pDst + m_nPos, src, n);
        }
        m_nPos += n;
    }

    void Zeros(size_t n) noexcept {
        Reserve(n);
        std::memset(m_pDst + m_nPos, 0, n);
        m_nPos += n;
    }

    // Bytes written so far.
    size_t Size() const noexcept { return m_nPos; }

    // The start of the buffer, for fields computed over what was written.
    const uint8_t* Data() const noexcept { return m_pDst; }

  private:
    void Reserve(size_t n) const noexcept {
        assert(n <= m_nCapacity - m_nPos);
        (void)n;
    }

    uint8_t* m_pDst;
    [[maybe_unused]] size_t m_nCapacity;  // checked in debug builds
    size_t m_nPos = 0;
};

}  // namespace qz
