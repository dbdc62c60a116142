// The wall-clock time qzpack gives each frame: the start time plus the
// frame's presentation time, in whole seconds, into the record's six fields.
#pragma once

#include <cstdint>
#include <string>

#include "media/calendar.h"

namespace qztools {

using StartTime = qzmedia::DateTime;

// t plus seconds, in the proleptic Gregorian calendar.
StartTime AddSeconds(const StartTime& t, uint64_t seconds);

// A time from the input's start as HH:MM:SS, for messages (negative is 0).
std::string ClockText(int64_t us);

}  // namespace qztools
