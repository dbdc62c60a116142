// qzdump's times (time_range.h).
#include "dump/time_range.h"

#include <cctype>
#include <cstdio>

#include "media/calendar.h"

namespace qztools {
namespace {

// "SS", "SS.m", "SS.mmmmm": milliseconds, the digits past the third dropped.
std::optional<int64_t> SecondsPart(const std::string& t, bool bounded) {
    size_t i = 0;
    int64_t whole = 0;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        whole = whole * 10 + (t[i] - '0');
        // Twelve digits at most keep the value, and its product with 1000 below, well inside
        // int64_t.
        if (++digits > 12) {
            return std::nullopt;
        }
        ++i;
    }
    // At least one digit must come before the point, so ".5" is refused; the limit of 59 holds
    // only for seconds that follow a colon.
    if (digits == 0 || (bounded && whole > 59)) {
        return std::nullopt;
    }
    int64_t ms = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        int64_t scale = 100;
        size_t fraction = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            // The scale runs 100, 10, 1 and then 0, so "5.1239" adds 100 + 20 + 3 + 0 = 123 ms and
            // "5.5" adds 500.
            ms += (t[i] - '0') * scale;
            scale /= 10;
            ++fraction;
            ++i;
        }
        if (fraction == 0) {
            return std::nullopt;
        }
    }
    if (i != t.size()) {
        return std::nullopt;
    }
    return whole * 1000 + ms;
}

// A whole number of digits only, from 0 to most; a negative most sets no upper limit. The length
// is capped so that the sum in ParseTimeArg cannot overflow even for hours.
std::optional<int64_t> Field(const std::string& t, int64_t most) {
    if (t.empty() || t.size() > 12) {
        return std::nullopt;
    }
    int64_t v = 0;
    for (char c : t) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        v = v * 10 + (c - '0');
    }
    if (most >= 0 && v > most) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::optional<TimeArg> ParseTimeArg(const std::string& text, bool allowWall) {
    // A wall-clock time: a date, a space (or T) and a time of day.
    const size_t dash = text.find('-');
    // A leading dash does not make a date: "-5" goes on to the parsing below, which refuses it for
    // want of a digit.
    if (dash != std::string::npos && dash > 0) {
        // The length is tested first, as text[10] exists only in a text long enough; 19 is the
        // length of "YYYY-MM-DD HH:MM:SS".
        if (!allowWall || text.size() < 19 || (text[10] != ' ' && text[10] != 'T')) {
            return std::nullopt;
        }
        std::string day = text.substr(0, 19);
        day[10] = ' ';
        int64_t seconds = 0;
        if (!qzmedia::ParseDateTime(day.c_str(), seconds)) {
            return std::nullopt;
        }
        int64_t ms = 0;
        if (text.size() > 19) {
            // "0.mmm" ("0" + the tail trips a false -Wrestrict of g++ 12).
            std::string tail(1, '0');
            tail.append(text, 19, std::string::npos);
            const std::optional<int64_t> frac = SecondsPart(tail, true);
            if (!frac) {
                return std::nullopt;
            }
            ms = *frac;
        }
        return TimeArg{true, seconds * 1000 + ms};
    }
    // [[HH:]MM:]SS[.mmm]: minutes and seconds below 60 after a colon.
    const size_t last = text.rfind(':');
    if (last == std::string::npos) {
        const std::optional<int64_t> s = SecondsPart(text, false);
        return s ? std::optional<TimeArg>(TimeArg{false, *s}) : std::nullopt;
    }
    const std::optional<int64_t> s = SecondsPart(text.substr(last + 1), true);
    const std::string rest = text.substr(0, last);
    const size_t first = rest.rfind(':');
    // Hours start at 0, not empty, so that MM:SS passes the check for missing parts.
    std::optional<int64_t> minutes, hours = int64_t{0};
    if (first == std::string::npos) {
        minutes = Field(rest, -1);  // MM:SS: minutes may run past 59
    } else {
        minutes = Field(rest.substr(first + 1), 59);
        // A third colon would be left in this part, where Field refuses it as no digit.
        hours = Field(rest.substr(0, first), -1);
    }
    if (!s || !minutes || !hours) {
        return std::nullopt;
    }
    // "1:02:03.5" gives (3600 + 120) * 1000 + 3500 = 3723500.
    return TimeArg{false, (*hours * 3600 + *minutes * 60) * 1000 + *s};
}

std::string FormatMs(int64_t ms) {
    const bool negative = ms < 0;
    // The sign is taken off first, as / and % would carry it into each field: -1500 becomes
    // "-00:00:01.500". Hours do not wrap at 24.
    const int64_t v = negative ? -ms : ms;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld.%03lld", negative ? "-" : "",
                  static_cast<long long>(v / 3600000), static_cast<long long>(v / 60000 % 60),
                  static_cast<long long>(v / 1000 % 60), static_cast<long long>(v % 1000));
    return buf;
}

std::string FormatWallMs(int64_t ms) {
    // Rounds down, where plain division would round towards zero: -1 gives second -1 and 999 ms,
    // so the fraction is never negative.
    const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ms - seconds * 1000));
    return qzmedia::FormatDateTime(qzmedia::DateTimeOfSeconds(seconds)) + buf;
}

bool ResolveRange(const std::optional<TimeArg>& start, const std::optional<TimeArg>& to,
                  const std::optional<TimeArg>& duration, int64_t first, TimeRange& range,
                  std::string& error) {
    auto at = [&](const TimeArg& t) { return t.wall ? t.ms : first + t.ms; };
    range = {};
    if (start) {
        range.start = at(*start);
    }
    if (to) {
        range.end = at(*to);
    } else if (duration) {
        // A duration counts from the start, or from the first frame without one, and is used only
        // when no end was given.
        range.end = (start ? range.start : first) + duration->ms;
    }
    // The end is exclusive, so one equal to the start is empty too. Without a start, range.start
    // is still INT64_MIN, and the first frame's time is compared instead.
    if (range.end != INT64_MAX && range.end <= (start ? range.start : first)) {
        error = start ? "the range ends before it starts (-to at or before -ss, or -t 0)"
                : duration && !to ? "the range is empty (-t 0)"
                                  : "-to is at or before the stream's first frame";
        return false;
    }
    return true;
}

}  // namespace qztools
