#include "encodings.h"

namespace qz {

uint32_t PackDateTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                      uint32_t second) noexcept {
    return (second & 0x3Fu)                   // bits 0-5
           | (minute & 0x3Fu) << 6            // bits 6-11
           | (hour & 0x1Fu) << 12             // bits 12-16
           | (day & 0x1Fu) << 17              // bits 17-21
           | (month & 0x0Fu) << 22            // bits 22-25
           | ((year - 2000u) & 0x3Fu) << 26;  // bits 26-31; 1999 wraps to 63
}

uint32_t PackDateTime(const QZ_FrameInfo& frame) noexcept {
    return PackDateTime(frame.nYear, frame.nMonth, frame.nDay, frame.nHour, frame.nMinute,
                        frame.nSecond);
}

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
