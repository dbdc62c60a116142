// The wall-clock time qzpack gives each frame: the start time plus the
// frame's presentation time, in whole seconds, into the record's six fields.
#pragma once

#include <cstdint>
#include <string>

#include "qzstream.h"

namespace qztools {

struct StartTime {
    unsigned year, month, day, hour, minute, second;
};

// t plus seconds, in the proleptic Gregorian calendar.
StartTime AddSeconds(const StartTime& t, uint64_t seconds);

// The record's six time fields from t.
void SetTime(QZ_FrameInfo& frame, const StartTime& t);

// A time from the input's start as HH:MM:SS, for messages (negative is 0).
std::string ClockText(int64_t us);

}  // namespace qztools
