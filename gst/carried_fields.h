// What a format's packets carry of a frame record's picture size, frame rate
// and sample rate: the rule by which qzmux refuses caps a format cannot hold
// (the same rule as qzpack's).
#pragma once

#include <cstdint>
#include <string>

#include "common/stream_format.h"

namespace qzgst {

// What a format's packets carry of a picture size and frame rate, and an
// explanation when they do not carry it whole ("" when they do). Widths and
// heights are held in units of 8 (TOLV, New) or 16 (Sh): a size that is not a
// multiple of the unit is carried rounded down, which does not count.
std::string VideoFieldProblems(qztools::Format format, uint32_t width, uint32_t height,
                               uint32_t fps);
// Why a format's packets do not carry a sample rate ("" when it has a code).
std::string SampleRateProblem(qztools::Format format, uint32_t hz);

}  // namespace qzgst
