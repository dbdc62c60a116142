// What the seeker reads of a frame clock (QZR_FrameClock, frame_time.cpp).
#pragma once

#include <cstdint>

#include "qzread.h"

namespace qzread {

// The frames of a run after its first within which a frame of the second
// before goes on with the run: the B-frames an encoder shows before the
// picture that starts the run and decodes after it (x264 puts up to 3 in a
// row by default, x265 4; with a pyramid of them every one still comes
// within as many frames of the picture they are shown before).
constexpr uint32_t kReorderWindow = 4;

// QZR_FrameTime on a clock, with whether the frame started a run.
int64_t TimeFrame(QZR_FrameClock& clock, uint32_t fields, uint32_t packedTime, uint32_t videoClock,
                  uint32_t frameRate, bool& started);

// The frames of the clock's run so far, as the rule counts them, and the
// clock with that count changed.
uint32_t RunCount(const QZR_FrameClock& clock);
void SetRunCount(QZR_FrameClock& clock, uint32_t count);

// The most frames, up to `most`, that the clock's run may hold for the next
// frame to go on with it, given that it does for the clock as it is.
uint32_t MostGoingOn(const QZR_FrameClock& clock, uint32_t most, uint32_t fields,
                     uint32_t packedTime, uint32_t frameRate);

// Makes a clock that has just started a run a bound on one whose run is of
// the next second and holds count frames (the frame was a reordered one of
// that run's: see seeker.h). Its time is not known.
void OfReorderedRun(QZR_FrameClock& clock, uint32_t count);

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
