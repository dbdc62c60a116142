// The start code search (start_code.h).
#include "media/start_code.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QZ_START_CODE_SIMD 1
#endif

namespace qzmedia {
namespace {

size_t FindStartCodeBytes(const uint8_t* p, size_t n, size_t from) {
    for (size_t i = from; i + 3 <= n; ++i) {
        if (p[i + 2] > 1) {
            i += 2;  // no start code begins at i + 1 or i + 2
        } else if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            return i;
        }
    }
    return n;
}

#ifdef QZ_START_CODE_SIMD
// Compressed video holds zero and 01 bytes far more often than 00 00 01:
// the three bytes are compared at every offset of a block at once, so a
// block without a start code costs the same whatever it holds.
size_t FindStartCodeSse2(const uint8_t* p, size_t n, size_t from) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    size_t i = from;
    for (; i + 18 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
        const __m128i hit =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                          _mm_cmpeq_epi8(c, one));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) {
            return i + static_cast<size_t>(__builtin_ctz(mask));
        }
    }
    return FindStartCodeBytes(p, n, i);
}

__attribute__((target("avx2"))) size_t FindStartCodeAvx2(const uint8_t* p, size_t n, size_t from) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
    size_t i = from;
    // Two zero bytes in a row are rare in compressed video (its NAL units
    // escape them): 128 bytes at a time are looked at for a pair of zeros
    // only, and the three bytes compared where there is one.
    for (; i + 130 <= n; i += 128) {
        __m256i pairs = zero;
        for (size_t k = i; k < i + 128; k += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 1));
            pairs = _mm256_or_si256(
                pairs, _mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero)));
        }
        if (_mm256_testz_si256(pairs, pairs) != 0) {
            continue;
        }
        for (size_t k = i; k < i + 128; k += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 1));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 2));
            const __m256i hit = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero)),
                _mm256_cmpeq_epi8(c, one));
            const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
            if (mask != 0) {
                return k + static_cast<size_t>(__builtin_ctz(mask));
            }
        }
    }
    for (; i + 34 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
        const __m256i hit = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero)),
            _mm256_cmpeq_epi8(c, one));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
        if (mask != 0) {
            return i + static_cast<size_t>(__builtin_ctz(mask));
        }
    }
    if (i + 3 > n || n < 34) {
        return i + 3 > n ? n : FindStartCodeSse2(p, n, i);
    }
    // The last offsets, by one block that ends at n: the offsets in it
    // before i are left out.
    const size_t k = n - 34;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 2));
    const __m256i hit =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero)),
                         _mm256_cmpeq_epi8(c, one));
    const unsigned mask =
        static_cast<unsigned>(_mm256_movemask_epi8(hit)) & (~0u << static_cast<unsigned>(i - k));
    return mask != 0 ? k + static_cast<size_t>(__builtin_ctz(mask)) : n;
}
#endif

}  // namespace

size_t FindStartCode(const uint8_t* p, size_t n, size_t from) {
#ifdef QZ_START_CODE_SIMD
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2 ? FindStartCodeAvx2(p, n, from) : FindStartCodeSse2(p, n, from);
#else
    return FindStartCodeBytes(p, n, from);
#endif
}

size_t FirstSlice(bool h265, const uint8_t* p, size_t n) {
    for (size_t i = FindStartCode(p, n, 0); i + 3 < n; i = FindStartCode(p, n, i + 3)) {
        if (IsSliceUnit(h265, p[i + 3])) {
            return i;
        }
    }
    return n;
}

}  // namespace qzmedia
