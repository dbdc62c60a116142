// Frame times in the calendar (frame_time.h).
#include "pack/frame_time.h"

#include <cstdio>

#include "common/calendar.h"

namespace qztools {

StartTime AddSeconds(const StartTime& t, uint64_t seconds) {
    const int64_t total =
        (DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second) +
        static_cast<int64_t>(seconds);
    int64_t z = total / 86400 + 719468;
    const unsigned secs = static_cast<unsigned>(total % 86400);
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    return {static_cast<unsigned>(y), m, d, secs / 3600, secs / 60 % 60, secs % 60};
}

void SetTime(QZ_FrameInfo& f, const StartTime& t) {
    f.nYear = static_cast<uint16_t>(t.year);
    f.nMonth = static_cast<uint16_t>(t.month);
    f.nDay = static_cast<uint16_t>(t.day);
    f.nHour = static_cast<uint16_t>(t.hour);
    f.nMinute = static_cast<uint16_t>(t.minute);
    f.nSecond = static_cast<uint16_t>(t.second);
}

std::string ClockText(int64_t us) {
    const int64_t s = us < 0 ? 0 : us / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

}  // namespace qztools
