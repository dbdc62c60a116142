// Civil frame times without a zone, as the packets hold them: the seconds
// both elements count in, since 1970-01-01 00:00:00 (proleptic Gregorian).
#pragma once

#include <cstdint>

#include "common/stream_format.h"

namespace qzgst {

int64_t SecondsOfDateTime(const qztools::DateTime& t);
qztools::DateTime DateTimeOfSeconds(int64_t seconds);
// "YYYY-MM-DD HH:MM:SS" with a year the packets can hold (2000 to 2063).
bool ParseDateTime(const char* text, int64_t& seconds);

}  // namespace qzgst
