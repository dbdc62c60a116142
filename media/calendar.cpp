// Civil times as day and second counts (calendar.h).
#include "media/calendar.h"

#include <cstdio>

namespace qzmedia {

// Counts in years that begin in March, so a leap day comes last and shifts no other month.
// 1970-01-01 becomes year 1969, day 306: era 4, day 135080 of it, and 584388 + 135080 - 719468 =
// 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t SecondsOfDateTime(const DateTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + int64_t{t.hour} * 3600 +
           int64_t{t.minute} * 60 + t.second;
}

DateTime DateTimeOfSeconds(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t secs = seconds % 86400;
    // Division truncates toward zero, so -1 gives day 0 and second -1; this makes it day -1,
    // second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365: the era's last day, 146096, gives 145999 /
    // 365 = 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February, which belong to the next
    // civil year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    const unsigned s = static_cast<unsigned>(secs);
    return {static_cast<unsigned>(y), m, d, s / 3600, s / 60 % 60, s % 60};
}

void SetRecordTime(QZ_FrameInfo& f, const DateTime& t) {
    f.nYear = static_cast<uint16_t>(t.year);
    f.nMonth = static_cast<uint16_t>(t.month);
    f.nDay = static_cast<uint16_t>(t.day);
    f.nHour = static_cast<uint16_t>(t.hour);
    f.nMinute = static_cast<uint16_t>(t.minute);
    f.nSecond = static_cast<uint16_t>(t.second);
}

bool ParseDateTime(const char* text, int64_t& seconds) {
    DateTime t{};
    char tail = 0;
    // Matches only when text follows the seconds; the count is then 7 and the text is refused.
    if (text == nullptr || std::sscanf(text, "%u-%u-%u %u:%u:%u%c", &t.year, &t.month, &t.day,
                                       &t.hour, &t.minute, &t.second, &tail) != 6) {
        return false;
    }
    if (t.year < 2000 || t.year > 2063 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
        t.hour > 23 || t.minute > 59 || t.second > 59) {
        return false;
    }
    seconds = SecondsOfDateTime(t);
    return true;
}

}  // namespace qzmedia
