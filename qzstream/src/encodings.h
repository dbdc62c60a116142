// Field encodings shared by all three packet formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_writer.h"
#include "qzstream.h"
#include "wire_codes.h"

namespace qz {

// The host's encoding codes (nEncodeType) that a format treats specially
// (wire_codes.h). A format writes every other code as its own rule says (its
// low byte, or 0).
using qzwire::kAudioCodeAac;
using qzwire::kAudioCodeALaw;
using qzwire::kAudioCodeMuLaw;
using qzwire::kVideoCodeH264;
using qzwire::kVideoCodeH265;
using qzwire::kVideoCodeOne;
using qzwire::kVideoCodePicture;

// The frame time packed into 32 bits. Each field is masked to its width, so
// an out-of-range value wraps instead of spilling into its neighbour:
//   bits  0-5  second    bits 17-21 day
//   bits  6-11 minute    bits 22-25 month
//   bits 12-16 hour      bits 26-31 year - 2000
constexpr uint32_t PackDateTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                                uint32_t minute, uint32_t second) noexcept {
    return (second & 0x3Fu)                   // bits 0-5
           | (minute & 0x3Fu) << 6            // bits 6-11
           | (hour & 0x1Fu) << 12             // bits 12-16
           | (day & 0x1Fu) << 17              // bits 17-21
           | (month & 0x0Fu) << 22            // bits 22-25
           | ((year - 2000u) & 0x3Fu) << 26;  // bits 26-31; 1999 wraps to 63
}

// PackDateTime of a record's six time fields.
inline uint32_t PackDateTime(const QZ_FrameInfo& frame) noexcept {
    return PackDateTime(frame.nYear, frame.nMonth, frame.nDay, frame.nHour, frame.nMinute,
                        frame.nSecond);
}

// PackDateTime of a record, remembered between calls. A stream's frames share
// their time for a second at a time, so most calls compare the six fields
// with the last ones (two loads) instead of packing them again.
class PackedTimeCache {
  public:
    uint32_t Pack(const QZ_FrameInfo& frame) noexcept {
        // The record read as bytes: nYear to nHour, then nMinute and nSecond.
        const auto* record = reinterpret_cast<const unsigned char*>(&frame);
        uint64_t yearToHour;
        uint32_t minuteAndSecond;
        std::memcpy(&yearToHour, record + offsetof(QZ_FrameInfo, nYear), sizeof yearToHour);
        std::memcpy(&minuteAndSecond, record + offsetof(QZ_FrameInfo, nMinute),
                    sizeof minuteAndSecond);
        if (yearToHour != m_yearToHour || minuteAndSecond != m_minuteAndSecond) {
            m_yearToHour = yearToHour;
            m_minuteAndSecond = minuteAndSecond;
            m_packed = PackDateTime(frame);
        }
        return m_packed;
    }

  private:
    static_assert(offsetof(QZ_FrameInfo, nMinute) == offsetof(QZ_FrameInfo, nYear) + 8 &&
                      offsetof(QZ_FrameInfo, nSecond) == offsetof(QZ_FrameInfo, nMinute) + 2,
                  "the six time fields follow each other");

    // Starts as the time whose fields are all 0.
    uint64_t m_yearToHour = 0;
    uint32_t m_minuteAndSecond = 0;
    uint32_t m_packed = PackDateTime(0, 0, 0, 0, 0, 0);
};

// Code of a sample rate, or kNoSampleRateCode when the rate has none.
using qzwire::kNoSampleRateCode;
using qzwire::SampleRateCode;

// The rate code as a packet byte, with `noCode` standing for a rate that has
// none (each format has its own choice).
inline uint8_t SampleRateByte(uint32_t rateHz, uint8_t noCode) noexcept {
    const int32_t code = QZ_SampleRateCode(rateHz);
    return code == kNoSampleRateCode ? noCode : static_cast<uint8_t>(code);
}

}  // namespace qz
