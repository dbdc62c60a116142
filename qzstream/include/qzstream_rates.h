/*
 * qzstream_rates: the sample rates the packets carry a code for. Part of
 * qzstream_rules.h, and apart so that it needs nothing else.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef QZSTREAM_RATES_H
#define QZSTREAM_RATES_H

#include <stdint.h>

#if defined(__cplusplus)
#define QZ_RATES_NOEXCEPT_ noexcept
extern "C" {
#else
#define QZ_RATES_NOEXCEPT_
#endif

/* The sample rates that have a code in every format, code then Hz. A rate
 * without one is carried as no code: 0 in TOLV, 0xFF in New and Sh. */
/* clang-format off */
#define QZ_SAMPLE_RATES(X) \
    X(1, 4000) X(2, 8000) X(3, 11025) X(4, 16000) X(5, 20000) X(6, 22050) X(7, 32000) \
    X(8, 44100) X(9, 48000)
/* clang-format on */
#define QZ_NO_SAMPLE_RATE_CODE (-1)

/* The code of a sample rate (1 to 9), or QZ_NO_SAMPLE_RATE_CODE. */
static inline int32_t QZ_SampleRateCode(uint32_t hz) QZ_RATES_NOEXCEPT_ {
    switch (hz) {
#define QZ_RATE_CASE_(code, rate) \
    case rate: return code;
        QZ_SAMPLE_RATES(QZ_RATE_CASE_)
#undef QZ_RATE_CASE_
        default: return QZ_NO_SAMPLE_RATE_CODE;
    }
}

#if defined(__cplusplus)
}
#endif

#endif /* QZSTREAM_RATES_H */
