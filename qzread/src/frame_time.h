// What the seeker reads of a frame clock (QZR_FrameClock, frame_time.cpp).
#pragma once

#include <cstdint>

#include "qzread.h"

namespace qzread {

// Milliseconds from a frame to the next by the clock's frame rate: 1000 /
// the last rate carried, 40 before any.
uint32_t StepOf(const QZR_FrameClock& clock);

// Frames in a second by the clock's rate: the last rate carried, 25 before any.
uint32_t FramesPerSecond(const QZR_FrameClock& clock);

// Where the stream's first run starts, in its second: its start, or where a
// run of firstRun frames (fewer than perSecond) ends at the next second.
int64_t FirstRunStart(int64_t second, uint32_t step, uint32_t perSecond, uint32_t firstRun);

// Whether the clock has started a run: a frame with a time has come.
bool Running(const QZR_FrameClock& clock);

// Makes the clock's run count as holding a second of frames already, so that
// a frame with a later frame's time starts its own second (a walk's bound
// from above on where runs start; see seeker.h).
void FillRun(QZR_FrameClock& clock);

}  // namespace qzread
