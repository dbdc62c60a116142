// The codes the three formats carry, named once for the packing library, the
// reader and the tools: the host's encoding codes (nEncodeType) that a format
// or a tool treats specially, the audio code New writes for each, and the
// sample-rate codes. Header only, and part of no public interface.
#pragma once

#include <cstdint>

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
// Codes 1 to 9 name these rates in order.
constexpr uint32_t kSampleRatesHz[] = {4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
constexpr uint32_t kSampleRateCodes = sizeof kSampleRatesHz / sizeof kSampleRatesHz[0];

// The code of a rate, or kNoSampleRateCode when the rate has none.
constexpr int32_t kNoSampleRateCode = -1;
constexpr int32_t SampleRateCode(uint32_t rateHz) noexcept {
    switch (rateHz) {
        case kSampleRatesHz[0]: return 1;
        case kSampleRatesHz[1]: return 2;
        case kSampleRatesHz[2]: return 3;
        case kSampleRatesHz[3]: return 4;
        case kSampleRatesHz[4]: return 5;
        case kSampleRatesHz[5]: return 6;
        case kSampleRatesHz[6]: return 7;
        case kSampleRatesHz[7]: return 8;
        case kSampleRatesHz[8]: return 9;
        default: return kNoSampleRateCode;
    }
}
static_assert(kSampleRateCodes == 9, "SampleRateCode names every rate");

// The rate of a code, or 0 for a code that names none.
constexpr uint32_t SampleRateHz(uint32_t code) noexcept {
    return code >= 1 && code <= kSampleRateCodes ? kSampleRatesHz[code - 1] : 0;
}

}  // namespace qzwire
