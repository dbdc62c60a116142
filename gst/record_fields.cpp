/*
 * Works out what a format's packet fields keep of a picture size, frame rate or sample rate, and
 * converts civil times to seconds and back. Name and stream-type lookups go through one constant
 * table. The time functions build on a day count whose years start in March, which puts the leap
 * day last. Nothing here keeps state between calls.
 */
#include "record_fields.h"

#include <cstdio>
#include <cstring>

#include "qzstream.h"

namespace qzgst {

namespace {

struct FormatRow {
    Format format;
    const char* name;
    const char* title;
    int32_t streamType;
};

constexpr FormatRow kFormats[] = {
    {Format::Tolv, "tolv", "TOLV", QZ_STREAM_TOLV},
    {Format::New, "new", "New", QZ_STREAM_NEW},
    {Format::Sh, "sh", "Sh", QZ_STREAM_SH},
};

// A value that has no row falls back to the first one, TOLV, so the reference returned is valid
// for any input.
const FormatRow& RowOf(Format format) {
    for (const FormatRow& row : kFormats) {
        if (row.format == format) {
            return row;
        }
    }
    return kFormats[0];
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March, from a formula that follows the 31 and 30 day months. For 1 May the
    // shifted month is 2 and (153 * 2 + 2) / 5 = 61, which is March plus April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01. For
    // 2000-03-01, era is 5 and doe 0, giving 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

int32_t StreamTypeOf(Format format) {
    return RowOf(format).streamType;
}

const char* FormatName(Format format) {
    return RowOf(format).name;
}

const char* FormatTitle(Format format) {
    return RowOf(format).title;
}

// The match is exact and case-sensitive; for null or an unknown name, format is left unwritten.
bool ParseFormatName(const char* name, Format& format) {
    for (const FormatRow& row : kFormats) {
        if (name != nullptr && std::strcmp(name, row.name) == 0) {
            format = row.format;
            return true;
        }
    }
    return false;
}

std::string VideoFieldProblems(Format format, uint32_t width, uint32_t height, uint32_t fps) {
    const bool sh = format == Format::Sh;
    const uint32_t unit = sh ? 16 : 8;
    // The mask drops the high bits, so large sizes wrap: in Sh a width of 1920 is 120 units, 120 &
    // 0x3F is 56, and 896 is carried.
    const uint32_t cw = sh ? (width >> 4 & 0x3F) << 4 : (width >> 3 & 0xFF) << 3;
    const uint32_t ch = sh ? (height >> 4 & 0x7F) << 4 : (height >> 3 & 0xFF) << 3;
    // Outside TOLV only 5 bits are kept, so 60 fps becomes 28.
    const uint32_t cfps = format == Format::Tolv ? fps & 0xFF : fps & 0x1F;
    std::string text;
    // Compares with the size rounded down to the unit, so only wrapping is reported: a height of
    // 1080 in Sh is carried as 1072 and passes.
    if (cw != width / unit * unit || ch != height / unit * unit) {
        text = std::to_string(width) + "x" + std::to_string(height) + " is carried as " +
               std::to_string(cw) + "x" + std::to_string(ch) + " in " + FormatTitle(format) +
               " packets (" +
               (sh ? "they hold width / 16 modulo 64 and height / 16 modulo 128"
                   : "they hold width / 8 and height / 8 in a byte each") +
               ")";
    }
    if (cfps != fps) {
        text += (text.empty() ? "" : "; ") + std::to_string(fps) + " fps is carried as " +
                std::to_string(cfps) + " in " + FormatTitle(format) + " packets (" +
                (format == Format::Tolv ? "they hold it in a byte" : "they hold 5 bits of it") +
                ")";
    }
    return text;
}

bool HasRateCode(uint32_t hz) {
    for (const uint32_t r :
         {4000u, 8000u, 11025u, 16000u, 20000u, 22050u, 32000u, 44100u, 48000u}) {
        if (hz == r) {
            return true;
        }
    }
    return false;
}

std::string SampleRateProblem(Format format, uint32_t hz) {
    if (HasRateCode(hz)) {
        return "";
    }
    return std::to_string(hz) +
           " Hz has no sample-rate code (4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100 "
           "or 48000 Hz): " +
           FormatTitle(format) + " packets carry " + (format == Format::Tolv ? "0" : "FF") +
           " for it";
}

int64_t SecondsOfCivil(const CivilTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + int64_t{t.hour} * 3600 +
           int64_t{t.minute} * 60 + t.second;
}

CivilTime CivilOfSeconds(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t secs = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1,
    // second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days before dividing by 365. On the last day of an era, 146096, this gives
    // 145999 / 365 = 399, where a plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Undoes the March shift: 0 to 9 are March to December, and 10 and 11 are January and February
    // of the next year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    const unsigned s = static_cast<unsigned>(secs);
    return {static_cast<unsigned>(y), m, d, s / 3600, s / 60 % 60, s % 60};
}

bool ParseCivil(const char* text, int64_t& seconds) {
    CivilTime t{};
    char tail = 0;
    // The trailing %c catches extra text: a seventh conversion makes the count differ from 6, so
    // "2024-01-01 00:00:00Z" is refused.
    if (text == nullptr || std::sscanf(text, "%u-%u-%u %u:%u:%u%c", &t.year, &t.month, &t.day,
                                       &t.hour, &t.minute, &t.second, &tail) != 6) {
        return false;
    }
    if (t.year < 2000 || t.year > 2063 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
        t.hour > 23 || t.minute > 59 || t.second > 59) {
        return false;
    }
    seconds = SecondsOfCivil(t);
    return true;
}

}  // namespace qzgst
