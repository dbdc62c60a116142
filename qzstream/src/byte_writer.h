// Sequential little-endian writer over a caller-owned byte buffer.
//
// Every packet field goes through here. Coders assemble a header in 64- or
// 32-bit words and store each word at once, least significant byte first, so
// the bytes are the same on any host byte order and need no alignment. The
// writer never allocates. Callers size their packets before writing: the export
// layer's input limit and each format's static_asserts guarantee every packet
// fits the buffer, so the room is asserted in debug builds only.
//
// Writers live in local variables. A function may hand its writer by reference
// to a helper the compiler inlines, but a writer must not be stored anywhere a
// call the compiler cannot see might reach it: byte stores may alias anything,
// so a writer in memory has its cursor reloaded after every store.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Keeps a function out of its caller, so the caller's common path stays
// straight code that pays for nothing of the other path.
#if defined(__GNUC__)
#define QZ_SEPARATE_PATH __attribute__((noinline))
#else
#define QZ_SEPARATE_PATH
#endif

namespace qz {

// v with its bytes in little-endian order, ready to be stored as it is.
template <typename T>
constexpr T ToLittleEndian(T v) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(T) == 8) {
        return __builtin_bswap64(v);
    } else {
        static_assert(sizeof(T) == 4, "words of 4 or 8 bytes");
        return __builtin_bswap32(v);
    }
#endif
    return v;
}

// Copies a payload with the C library's copy. The size is hidden from the
// optimiser: a copy whose size it knows, or knows a bound of (a 1024-byte
// chunk, the rest of one), would be expanded inline into a string move
// several times slower. src must not be null, even for no bytes: callers skip
// the copy of an empty payload, which may come with a null pointer.
inline void CopyPayload(uint8_t* dst, const uint8_t* src, size_t n) noexcept {
#if defined(__GNUC__)
    __asm__("" : "+r"(n));
#endif
    std::memcpy(dst, src, n);
}

class ByteWriter {
  public:
    ByteWriter(uint8_t* dst, size_t capacity) noexcept
        : m_pStart(dst), m_pCursor(dst), m_pEnd(dst + capacity) {}

    void Le32(uint32_t v) noexcept { Store(v); }
    void Le64(uint64_t v) noexcept { Store(v); }

    // Leaves n bytes for a payload that is copied last, once the fields after
    // it are written, so no value has to survive the copy; returns their start.
    uint8_t* Skip(size_t n) noexcept {
        AssertRoom(n);
        uint8_t* const at = m_pCursor;
        m_pCursor += n;
        return at;
    }

    // Bytes written or skipped so far.
    size_t Size() const noexcept { return static_cast<size_t>(m_pCursor - m_pStart); }

  private:
    template <typename T>
    void Store(T v) noexcept {
        AssertRoom(sizeof v);
        const T le = ToLittleEndian(v);
        std::memcpy(m_pCursor, &le, sizeof le);
        m_pCursor += sizeof le;
    }

    // Debug builds only: the formats' static_asserts prove the room in release.
    void AssertRoom(size_t n) const noexcept {
        assert(n <= static_cast<size_t>(m_pEnd - m_pCursor));
        (void)n;
    }

    uint8_t* m_pStart;
    uint8_t* m_pCursor;
    [[maybe_unused]] uint8_t* m_pEnd;  // read by AssertRoom in debug builds
};

}  // namespace qz
