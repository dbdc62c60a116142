/*
 * Matches rates exactly, with no rounding: 44100 gives 8, but 44101 gives kNoSampleRateCode, which
 * SampleRateByte turns into the calling format's own byte.
 */
#include "encodings.h"

namespace qz {

int32_t SampleRateCode(uint32_t rateHz) noexcept {
    switch (rateHz) {
        case 4000: return 1;
        case 8000: return 2;
        case 11025: return 3;
        case 16000: return 4;
        case 20000: return 5;
        case 22050: return 6;
        case 32000: return 7;
        case 44100: return 8;
        case 48000: return 9;
        default: return kNoSampleRateCode;
    }
}

}  // namespace qz
