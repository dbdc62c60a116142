// Civil times without a zone, as the packets hold them, and seconds since
// 1970-01-01 00:00:00 (proleptic Gregorian): qzpack's start time plus
// presentation times, qzdump's packed times as seconds, the GStreamer
// elements' frame times and the muxer's start-time text.
#pragma once

#include <cstdint>

#include "media/stream_format.h"
#include "qzstream.h"

namespace qzmedia {

// Days since 1970-01-01 of a civil date. Any fields give some count, never a
// fault: a damaged packed time stays harmless.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// A civil time as seconds, and back.
int64_t SecondsOfDateTime(const DateTime& t);
DateTime DateTimeOfSeconds(int64_t seconds);

// The frame record's six time fields from t.
void SetRecordTime(QZ_FrameInfo& frame, const DateTime& t);

// "YYYY-MM-DD HH:MM:SS" with a year the packets can hold (2000 to 2063), as
// seconds; false for any other text (the GStreamer muxer's start-time).
bool ParseDateTime(const char* text, int64_t& seconds);

}  // namespace qzmedia
