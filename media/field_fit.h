// What a format's packets carry of a picture size, a frame rate and a sample
// rate, and the words for what they cannot hold, for qzpack and qzmux. The
// carried values are the library's own rule (qzstream_rules.h); this adds
// the words and whether a value fits. TOLV and New hold width / 8 and height / 8 in a byte each, Sh
// width / 16 modulo 64 and height / 16 modulo 128; TOLV holds the frame rate
// in a byte, New and Sh 5 bits of it (of the frame record's byte, which
// takes a rate above 255 as 255); a sample rate needs one of the rate codes
// (qzstream_rates.h).
#pragma once

#include <cstdint>
#include <string>

#include "media/stream_format.h"

namespace qzmedia {

struct FieldFit {
    bool fits = true;  // false: the packets carry another value (cut short, or 0)
    std::string note;  // what they carry, when it is not the value itself ("" when it is)
};

// A size only rounded down to the format's unit (8, or 16 in Sh) fits, with
// a note: the picture itself keeps its size.
FieldFit FitPictureSize(Format format, uint32_t width, uint32_t height);
FieldFit FitFrameRate(Format format, uint32_t fps);
FieldFit FitSampleRate(Format format, uint32_t hz);

// How a refusal of values that do not fit begins; each tool goes on with
// how to give values that fit.
constexpr const char* kFieldRefusal = "refusing to pack fields the format cannot hold";

}  // namespace qzmedia
