// The picture size, frame rate and sample rate a format carries (carried_fields.h).
#include "carried_fields.h"

#include "wire_codes.h"

namespace qzgst {

using qztools::Format;
using qztools::FormatTitle;

// Puts each value through the shifts and masks of a packet field and words any difference as a
// message, so an empty string means the value fits. VideoFieldProblems checks size and frame rate
// separately and can report both in one text; SampleRateProblem looks the rate up in the code
// table instead. Neither keeps any state.
std::string VideoFieldProblems(Format format, uint32_t width, uint32_t height, uint32_t fps) {
    const bool sh = format == Format::Sh;
    const uint32_t unit = sh ? 16 : 8;
    // Bits above the mask are lost, so a large size wraps: 1920 in Sh is 120 units, 120 & 63 is
    // 56, and 896 is carried. In the other formats 2048 is 256 units and becomes 0.
    const uint32_t cw = sh ? (width >> 4 & 0x3F) << 4 : (width >> 3 & 0xFF) << 3;
    const uint32_t ch = sh ? (height >> 4 & 0x7F) << 4 : (height >> 3 & 0xFF) << 3;
    // 60 fps survives in a byte but becomes 28 in 5 bits.
    const uint32_t cfps = format == Format::Tolv ? fps & 0xFF : fps & 0x1F;
    std::string text;
    // The comparison is with the size rounded down to the unit, so a height of 1080 in Sh, carried
    // as 1072, passes.
    if (cw != width / unit * unit || ch != height / unit * unit) {
        text = std::to_string(width) + "x" + std::to_string(height) + " is carried as " +
               std::to_string(cw) + "x" + std::to_string(ch) + " in " + FormatTitle(format) +
               " packets (" +
               (sh ? "they hold width / 16 modulo 64 and height / 16 modulo 128"
                   : "they hold width / 8 and height / 8 in a byte each") +
               ")";
    }
    if (cfps != fps) {
        text += (text.empty() ? "" : "; ") + std::to_string(fps) + " fps is carried as " +
                std::to_string(cfps) + " in " + FormatTitle(format) + " packets (" +
                (format == Format::Tolv ? "they hold it in a byte" : "they hold 5 bits of it") +
                ")";
    }
    return text;
}

std::string SampleRateProblem(Format format, uint32_t hz) {
    if (qzwire::SampleRateCode(hz) != qzwire::kNoSampleRateCode) {
        return "";
    }
    // "(4000, 8000, ... or 48000 Hz)": the rates that have a code.
    std::string rates;
    for (uint32_t i = 0; i < qzwire::kSampleRateCodes; ++i) {
        rates += (i == 0                              ? ""
                  : i + 1 == qzwire::kSampleRateCodes ? " or "
                                                      : ", ") +
                 std::to_string(qzwire::kSampleRatesHz[i]);
    }
    return std::to_string(hz) + " Hz has no sample-rate code (" + rates +
           " Hz): " + FormatTitle(format) + " packets carry " +
           (format == Format::Tolv ? "0" : "FF") + " for it";
}

}  // namespace qzgst
