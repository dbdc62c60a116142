// The codes the three formats carry, named once for the packing library, the
// reader and the tools: the host's encoding codes (nEncodeType) that a format
// or a tool treats specially, the audio code New writes for each, and the
// sample-rate codes. Header only, and part of no public interface.
#pragma once

#include <cstdint>

// The sample-rate table, kept with the rules hosts read.
#include "../qzstream/include/qzstream_rates.h"

namespace qzwire {

// ---- video encoding codes ----
constexpr uint32_t kVideoCodeOne = 1;      // New: packet types FB (key) and FA (predicted)
constexpr uint32_t kVideoCodeH265 = 2;     // New: FD / FC, key byte 4 set
constexpr uint32_t kVideoCodePicture = 3;  // TOLV: picture frames, written as 5
constexpr uint32_t kVideoCodeH264 = 4;     // New: FD / FC; TOLV: written as 8
// TOLV's encoding byte for the two codes it rewrites; any other code is
// written as its low byte.
constexpr uint8_t kTolvEncodingH264 = 8;
constexpr uint8_t kTolvEncodingPicture = 5;

// ---- audio encoding codes ----
constexpr uint32_t kAudioCodeMuLaw = 13;
constexpr uint32_t kAudioCodeALaw = 14;
constexpr uint32_t kAudioCodeAac = 26;
// New's audio code byte: these codes are written as they are (the whole
// 32-bit code is matched: 263, 0x107, is not 7), AAC as kNewAudioCodeAac and
// every other code as kNewAudioCodeOther.
constexpr uint32_t kNewAudioCodesKept[] = {7, 8, 9, 11, kAudioCodeMuLaw, kAudioCodeALaw};
constexpr uint8_t kNewAudioCodeAac = 23;
constexpr uint8_t kNewAudioCodeOther = 0;

constexpr uint8_t NewAudioCode(uint32_t encodeType) noexcept {
    switch (encodeType) {
        case kNewAudioCodesKept[0]:
        case kNewAudioCodesKept[1]:
        case kNewAudioCodesKept[2]:
        case kNewAudioCodesKept[3]:
        case kNewAudioCodesKept[4]:
        case kNewAudioCodesKept[5]: return static_cast<uint8_t>(encodeType);
        case kAudioCodeAac: return kNewAudioCodeAac;
        default: return kNewAudioCodeOther;
    }
}
static_assert(sizeof kNewAudioCodesKept / sizeof kNewAudioCodesKept[0] == 6,
              "NewAudioCode names every kept code");

// ---- sample rates ----
// Codes 1 to 9 name these rates in order. The table is the packing library's
// public one (qzstream_rates.h), which hosts see too.
#define QZWIRE_RATE_HZ_(code, rate) rate,
constexpr uint32_t kSampleRatesHz[] = {QZ_SAMPLE_RATES(QZWIRE_RATE_HZ_)};
#undef QZWIRE_RATE_HZ_
constexpr uint32_t kSampleRateCodes = sizeof kSampleRatesHz / sizeof kSampleRatesHz[0];

// The code of a rate, or kNoSampleRateCode when the rate has none.
constexpr int32_t kNoSampleRateCode = QZ_NO_SAMPLE_RATE_CODE;
// (QZ_SampleRateCode, usable in constant expressions.)
constexpr int32_t SampleRateCode(uint32_t rateHz) noexcept {
    switch (rateHz) {
#define QZWIRE_RATE_CASE_(code, rate) \
    case rate: return code;
        QZ_SAMPLE_RATES(QZWIRE_RATE_CASE_)
#undef QZWIRE_RATE_CASE_
        default: return kNoSampleRateCode;
    }
}
static_assert(kSampleRateCodes == 9 && SampleRateCode(4000) == 1 && SampleRateCode(48000) == 9,
              "codes 1 to 9, in order");

// The rate of a code, or 0 for a code that names none.
constexpr uint32_t SampleRateHz(uint32_t code) noexcept {
    return code >= 1 && code <= kSampleRateCodes ? kSampleRatesHz[code - 1] : 0;
}

}  // namespace qzwire
