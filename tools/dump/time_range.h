// qzdump's -ss, -to and -t: times as ffmpeg spells them ([[HH:]MM:]SS[.mmm],
// or seconds), or a wall-clock time "YYYY-MM-DD HH:MM:SS[.mmm]" as the
// streams carry it; and the range of a stream they give, resolved against
// the stream's own times (qzread.h: the rule for frame times).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qztools {

struct TimeArg {
    bool wall = false;  // a wall-clock time: ms since 1970 of the recorder's clock
    int64_t ms = 0;     // else: milliseconds from the stream's first frame
};

// Parses a time; wall-clock times only where allowed (not for -t). Nothing
// for text that is neither.
std::optional<TimeArg> ParseTimeArg(const std::string& text, bool allowWall);

// Milliseconds as "HH:MM:SS.mmm".
std::string FormatMs(int64_t ms);

// A time of the rule (milliseconds since 1970 of the recorder's clock) as
// "YYYY-MM-DD HH:MM:SS.mmm".
std::string FormatWallMs(int64_t ms);

// The range -ss, -to and -t ask for, in the rule's milliseconds: frames at or
// after start (from the key frame at or before it) and before end.
struct TimeRange {
    int64_t start = INT64_MIN;
    int64_t end = INT64_MAX;
};

// Resolves the options against the stream's first time; false with a message
// when the range is empty.
bool ResolveRange(const std::optional<TimeArg>& start, const std::optional<TimeArg>& to,
                  const std::optional<TimeArg>& duration, int64_t first, TimeRange& range,
                  std::string& error);

}  // namespace qztools
