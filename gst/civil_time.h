// Civil frame times without a zone, as the packets hold them, and the seconds
// both elements count in (common/calendar.h); the start-time property's text.
#pragma once

#include <cstdint>

#include "common/calendar.h"

namespace qzgst {

using qztools::DateTimeOfSeconds;  // the civil time and seconds, both ways
using qztools::SecondsOfDateTime;
// "YYYY-MM-DD HH:MM:SS" with a year the packets can hold (2000 to 2063).
bool ParseDateTime(const char* text, int64_t& seconds);

}  // namespace qzgst
