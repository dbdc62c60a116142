// Sequential little-endian writer over a caller-owned byte buffer, and the
// payload copies every coder makes.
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

// Copies below kLongCopy bytes the C library makes with vector loops,
// whatever the addresses. From about 2 KiB (glibc on processors with fast
// short string moves; more elsewhere) it may take the processor's string move,
// which some processors run 1.4 to 17 times slower when the destination lies 1
// to 63 bytes after the source modulo the page size: its stores then alias the
// loads just ahead of them. Above kLongCopyEnd glibc leaves the string move on
// the processors where the window costs most (their second-level cache holds
// 512 KiB), and where it keeps it, the window costs less than a copy of our
// own.
constexpr size_t kLongCopy = 2048;
constexpr size_t kLongCopyEnd = 512 * 1024;
constexpr uintptr_t kCopyPageSize = 4096;
constexpr uintptr_t kCopySlowWindow = 63;

// Hides a copy's size from the optimiser: a copy whose size it knows, or knows
// a bound of (a 1024-byte chunk, the rest of one), would be expanded inline
// into a string move several times slower.
inline size_t HiddenSize(size_t n) noexcept {
#if defined(__GNUC__)
    __asm__("" : "+r"(n));
#endif
    return n;
}

// A copy below kLongCopy, with the C library's copy. src must not be null,
// even for no bytes.
inline void CopyShort(uint8_t* dst, const uint8_t* src, size_t n) noexcept {
    assert(n < kLongCopy);
    std::memcpy(dst, src, HiddenSize(n));
}

// Copies back to front in 16-byte blocks loaded where the source's blocks
// align, so no load follows a store that aliases it, and no load straddles a
// cache line; stores need no alignment. For copies from kLongCopy to below
// kLongCopyEnd bytes in the slow window.
#if defined(__GNUC__)
typedef uint8_t CopyBlock __attribute__((vector_size(16)));
#else
struct CopyBlock {
    uint64_t lo, hi;
};
#endif
QZ_SEPARATE_PATH inline void CopyBackward(uint8_t* dst, const uint8_t* src, size_t n) noexcept {
    constexpr size_t kBlock = sizeof(CopyBlock);
    constexpr size_t kStep = 4 * kBlock;
    assert(n >= kLongCopy);
    // The last bytes first, from wherever they lie; then blocks down from the
    // last aligned one.
    CopyBlock last;
    std::memcpy(&last, src + n - kBlock, kBlock);
    size_t at = n - reinterpret_cast<uintptr_t>(src + n) % kBlock;
    while (at >= kStep) {
        at -= kStep;
        CopyBlock a, b, c, d;
        std::memcpy(&a, src + at, kBlock);
        std::memcpy(&b, src + at + kBlock, kBlock);
        std::memcpy(&c, src + at + 2 * kBlock, kBlock);
        std::memcpy(&d, src + at + 3 * kBlock, kBlock);
        std::memcpy(dst + at + 3 * kBlock, &d, kBlock);
        std::memcpy(dst + at + 2 * kBlock, &c, kBlock);
        std::memcpy(dst + at + kBlock, &b, kBlock);
        std::memcpy(dst + at, &a, kBlock);
    }
    std::memcpy(dst + n - kBlock, &last, kBlock);
    std::memcpy(dst, src, HiddenSize(at));  // fewer than kStep bytes
}

// A copy of kLongCopy bytes or more: back to front where the C library's copy
// would take the string move in its slow window, else with that copy.
QZ_SEPARATE_PATH inline void CopyLong(uint8_t* dst, const uint8_t* src, size_t n) noexcept {
    const uintptr_t distance = reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src);
    if (n < kLongCopyEnd && (distance - 1) % kCopyPageSize < kCopySlowWindow) {
        CopyBackward(dst, src, n);
        return;
    }
    std::memcpy(dst, src, n);
}

// Copies a payload of any length. src must not be null, even for no bytes:
// callers skip the copy of an empty payload, which may come with a null
// pointer. Short copies, the common case, cost one comparison more than the C
// library's copy.
inline void CopyPayload(uint8_t* dst, const uint8_t* src, size_t n) noexcept {
    n = HiddenSize(n);
    if (n >= kLongCopy) {
        CopyLong(dst, src, n);
        return;
    }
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
