// Frame times in the calendar (frame_time.h).
#include "pack/frame_time.h"

#include <cstdio>

#include "media/calendar.h"

namespace qztools {

// Shifts calendar times through a plain count of seconds, so qzmedia's calendar code does every
// carry, and formats offsets for messages.
StartTime AddSeconds(const StartTime& t, uint64_t seconds) {
    return qzmedia::DateTimeOfSeconds(qzmedia::SecondsOfDateTime(t) +
                                      static_cast<int64_t>(seconds));
}

std::string ClockText(int64_t us) {
    const int64_t s = us < 0 ? 0 : us / 1000000;
    char text[32];
    // Hours are not wrapped into days: 90061999999 us drops its part second and prints 25:01:01.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

}  // namespace qztools
