// Field encodings shared by all three packet formats.
#pragma once

#include <cstdint>

#include "qzstream.h"

namespace qz {

// The frame time packed into 32 bits. Each field is masked to its width, so
// an out-of-range value wraps instead of spilling into its neighbour:
//   bits  0-5  second    bits 17-21 day
//   bits  6-11 minute    bits 22-25 month
//   bits 12-16 hour      bits 26-31 year - 2000
uint32_t PackDateTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                      uint32_t second) noexcept;

// PackDateTime of a record's six time fields.
uint32_t PackDateTime(const QZ_FrameInfo& frame) noexcept;

// Code of a sample rate, or kNoSampleRateCode when the rate has none.
constexpr int32_t kNoSampleRateCode = -1;
int32_t SampleRateCode(uint32_t rateHz) noexcept;

// The rate code as a packet byte, with `noCode` standing for a rate that has
// none (each format has its own choice).
inline uint8_t SampleRateByte(uint32_t rateHz, uint8_t noCode) noexcept {
    const int32_t code = SampleRateCode(rateHz);
    return code == kNoSampleRateCode ? noCode : static_cast<uint8_t>(code);
}

}  // namespace qz
