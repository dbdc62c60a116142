// What the seeker reads of a frame clock (QZR_FrameClock, frame_time.cpp).
#pragma once

#include <cstdint>

#include "qzread.h"

namespace qzread {

// Milliseconds from a frame to the next by the clock's frame rate: 1000 /
// the last rate carried, 40 before any.
uint32_t StepOf(const QZR_FrameClock& clock);

// Whether the clock has started a run: a frame with a time has come.
bool Running(const QZR_FrameClock& clock);

}  // namespace qzread
