// Sequential little-endian writer over a caller-owned byte buffer.
//
// Every packet field goes through here: each multi-byte value is stored byte
// by byte with explicit shifts, so the output is the same on any host byte
// order and needs no alignment. The writer never allocates. Callers size their
// packets before writing; the capacity is checked in debug builds only, since
// the export layer's input limit already guarantees every packet fits.
//
// Keep a writer local to the function that writes (pass it by value, not by
// reference): byte stores may alias anything in memory, so a writer that lives
// in memory has its cursor reloaded after every byte.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qz {

// memcpy, out of line on purpose, so that every payload goes through the C
// library's copy: a size the compiler can see (a 1024-byte chunk) would
// otherwise become an inline string move, several times slower. A free
// function, so the writer calling it stays in registers.
void CopyPayload(uint8_t* dst, const void* src, size_t n) noexcept;

class ByteWriter {
  public:
    ByteWriter(uint8_t* dst, size_t capacity) noexcept
        : m_pStart(dst), m_pCursor(dst), m_pEnd(dst + capacity) {}

    void U8(uint32_t v) noexcept {
        Reserve(1);
        *m_pCursor++ = static_cast<uint8_t>(v);
    }

    void Le16(uint32_t v) noexcept {
        Reserve(2);
        m_pCursor[0] = static_cast<uint8_t>(v);
        m_pCursor[1] = static_cast<uint8_t>(v >> 8);
        m_pCursor += 2;
    }

    void Le32(uint32_t v) noexcept {
        Reserve(4);
        m_pCursor[0] = static_cast<uint8_t>(v);
        m_pCursor[1] = static_cast<uint8_t>(v >> 8);
        m_pCursor[2] = static_cast<uint8_t>(v >> 16);
        m_pCursor[3] = static_cast<uint8_t>(v >> 24);
        m_pCursor += 4;
    }

    // A short fixed run such as a magic, a start code or an extension.
    template <size_t N>
    void Array(const uint8_t (&bytes)[N]) noexcept {
        Fixed<N>(bytes);
    }
    template <size_t N>
    void Fixed(const uint8_t* bytes) noexcept {
        Reserve(N);
        std::memcpy(m_pCursor, bytes, N);
        m_pCursor += N;
    }

    // A payload: n bytes from src, which may be null when n is 0.
    void Bytes(const void* src, size_t n) noexcept {
        Reserve(n);
        CopyPayload(m_pCursor, src, n);
        m_pCursor += n;
    }

    void Zeros(size_t n) noexcept {
        Reserve(n);
        std::memset(m_pCursor, 0, n);
        m_pCursor += n;
    }

    // Where the next byte goes.
    uint8_t* Cursor() const noexcept { return m_pCursor; }

    // Bytes written so far.
    size_t Size() const noexcept { return static_cast<size_t>(m_pCursor - m_pStart); }

  private:
    void Reserve(size_t n) const noexcept {
        assert(n <= static_cast<size_t>(m_pEnd - m_pCursor));
        (void)n;
    }

    uint8_t* m_pStart;
    uint8_t* m_pCursor;
    [[maybe_unused]] uint8_t* m_pEnd;  // checked in debug builds
};

}  // namespace qz
