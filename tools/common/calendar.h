// Civil dates as day counts, for the tools' frame times (qzpack's start time
// plus presentation times, qzdump's packed times as seconds).
#pragma once

#include <cstdint>

namespace qztools {

// Days since 1970-01-01 of a civil date (proleptic Gregorian). Any fields
// give some count, never a fault: a damaged packed time stays harmless.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace qztools
