// Civil frame times and seconds (civil_time.h).
#include "civil_time.h"

#include <cstdio>

namespace qzgst {

// Turns a civil date and time into seconds, writing the result only once the text and its ranges
// pass, so a failed call leaves seconds untouched.
bool ParseDateTime(const char* text, int64_t& seconds) {
    qztools::DateTime t{};
    char tail = 0;
    // A character after the seconds fills tail and makes the count 7, which is refused.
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

}  // namespace qzgst
