// What the packets carry of a size and rates (field_fit.h).
#include "media/field_fit.h"

#include <algorithm>

#include "qzstream_rules.h"
#include "wire_codes.h"

namespace qzmedia {

// Compares each value with what the packets would carry and, where the two differ, builds the
// words that say so. The three checks share no state and can be called in any order. An empty note
// means the value is carried unchanged. Only a size can fit and still have a note, so callers must
// read fits and note separately.
FieldFit FitPictureSize(Format format, uint32_t width, uint32_t height) {
    const bool sh = format == Format::Sh;
    const uint32_t unit = sh ? 16 : 8;
    // What the library writes (qzstream_rules.h).
    const uint32_t cw = QZ_CarriedWidth(StreamTypeOf(format), width);
    const uint32_t ch = QZ_CarriedHeight(StreamTypeOf(format), height);
    // Zero is excluded here because a size of 0 would otherwise equal its carried value and pass
    // as exact.
    if (cw == width && ch == height && cw != 0 && ch != 0) {
        return {};
    }
    FieldFit fit;
    // Rounding down to the unit is accepted, wrapping is not: in Sh a height of 1080 is carried as
    // 1072 and fits, but a width of 1920 gives 120 modulo 64 = 56, carried as 896, and does not.
    fit.fits = cw == width / unit * unit && ch == height / unit * unit && cw != 0 && ch != 0;
    fit.note = std::to_string(width) + "x" + std::to_string(height) + " is carried as " +
               std::to_string(cw) + "x" + std::to_string(ch) + " in " + FormatTitle(format) +
               " packets (" +
               (fit.fits ? "they hold multiples of " + std::to_string(unit)
                : sh     ? std::string("they hold width / 16 modulo 64 and height / 16 modulo 128")
                         : std::string("they hold width / 8 and height / 8 in a byte each")) +
               ")";
    return fit;
}

FieldFit FitFrameRate(Format format, uint32_t fps) {
    const uint32_t record = std::min<uint32_t>(fps, 255);
    const uint32_t carried = QZ_CarriedFrameRate(StreamTypeOf(format), record);
    // Compared with fps, not the clamped record, so 300 in TOLV, carried as 255, is still
    // reported.
    if (carried == fps) {
        return {};
    }
    const char* why = format == Format::Tolv ? "they hold it in a byte" : "they hold 5 bits of it";
    return {false, std::to_string(fps) + " fps is carried as " + std::to_string(carried) + " in " +
                       FormatTitle(format) + " packets (" +
                       (fps > 255 ? std::string("the frame record holds at most 255; ") + why
                                  : std::string(why)) +
                       ")"};
}

FieldFit FitSampleRate(Format format, uint32_t hz) {
    if (QZ_SampleRateCode(hz) != QZ_NO_SAMPLE_RATE_CODE) {
        return {};
    }
    // "(4000, 8000, ... or 48000 Hz)": the rates that have a code.
    std::string rates;
    for (uint32_t i = 0; i < qzwire::kSampleRateCodes; ++i) {
        rates += (i == 0                              ? ""
                  : i + 1 == qzwire::kSampleRateCodes ? " or "
                                                      : ", ") +
                 std::to_string(qzwire::kSampleRatesHz[i]);
    }
    return {false, std::to_string(hz) + " Hz has no sample-rate code (" + rates +
                       " Hz): " + FormatTitle(format) + " packets carry " +
                       (format == Format::Tolv ? "0" : "FF") + " for it"};
}

}  // namespace qzmedia
