// What the packets of each format carry of a frame record: the rule by which
// qzmux refuses a picture size, frame rate or sample rate a format cannot
// hold (the same rule as qzpack's), the host's encoding codes, and the civil
// frame times both elements count in.
#pragma once

#include <cstdint>
#include <string>

namespace qzgst {

enum class Format { Tolv, New, Sh };

int32_t StreamTypeOf(Format format);     // QZ_STREAM_*
const char* FormatName(Format format);   // "tolv", "new", "sh": the caps' format field
const char* FormatTitle(Format format);  // "TOLV", "New", "Sh"
bool ParseFormatName(const char* name, Format& format);

// The host's encoding codes, as qzpack writes them by default.
constexpr uint32_t kH264Code = 4;
constexpr uint32_t kH265Code = 2;
constexpr uint32_t kALawCode = 14;
constexpr uint32_t kMuLawCode = 13;
constexpr uint32_t kAacCode = 26;
// The audio code New writes for kAacCode; TOLV and Sh write the code itself.
constexpr uint32_t kNewAacCode = 23;
// What TOLV's extension holds for kH264Code.
constexpr uint32_t kTolvH264Code = 8;

// What a format's packets carry of a picture size and frame rate, and an
// explanation when they do not carry it whole ("" when they do). Widths and
// heights are held in units of 8 (TOLV, New) or 16 (Sh): a size that is not a
// multiple of the unit is carried rounded down, which does not count.
std::string VideoFieldProblems(Format format, uint32_t width, uint32_t height, uint32_t fps);
bool HasRateCode(uint32_t hz);
std::string SampleRateProblem(Format format, uint32_t hz);

// Civil times without a zone, as the packets hold them: seconds since
// 1970-01-01 00:00:00 (proleptic Gregorian), and back.
struct CivilTime {
    unsigned year, month, day, hour, minute, second;
};
int64_t SecondsOfCivil(const CivilTime& t);
CivilTime CivilOfSeconds(int64_t seconds);
// "YYYY-MM-DD HH:MM:SS" with a year the packets can hold (2000 to 2063).
bool ParseCivil(const char* text, int64_t& seconds);

}  // namespace qzgst
