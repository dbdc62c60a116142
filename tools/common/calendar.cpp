// Civil dates as day counts (calendar.h).
#include "common/calendar.h"

namespace qztools {

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months 10 and 11 of the year before, so a leap day comes last
    // and shifts no later month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace qztools
