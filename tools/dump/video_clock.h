// The remux's video times, from the packets' own clocks rather than a count
// of frames at the rate they carry: a carried rate is rounded (29.97 fps
// travels as 30), so a count drifts from the audio by 3.6 s an hour, and a
// count runs on through frames that were skipped or lost.
//
// Frames are stepped at the carried rate from an anchor; each frame's packed
// time (whole seconds, its presentation time) bounds where it can be, and a
// frame the step puts outside its second moves the anchor to half a frame
// inside the nearer edge of it. The times stay within about a frame of the
// recording's, and a stream at the rate it says never moves. A move of more
// than two seconds is a jump of the wall clock, which the audio (counted in
// samples) knows nothing of: the video keeps its pace. A move back that
// would leave no room after the frames already given before it (a clock
// stepping back, streams joined with their times overlapping) is not taken
// either: following it would stack frames on one instant and put the video
// behind its audio. The video steps on, and the packed times bound it again
// once they have caught up with it. Drift past a second's edge by less than
// half a frame leaves room, so it is still pulled back. TOLV frame numbers
// add their gaps to the frame index (frames qzpack skipped, or lost).
#pragma once

#include <cstdint>
#include <map>

#include "dump/packed_time.h"

namespace qztools {

class VideoClock {
  public:
    // Video times count in 1/kTicks s.
    static constexpr int64_t kTicks = 90000;

    // rateNum / rateDen frames per second: the step between frames.
    void SetRate(int64_t rateNum, int64_t rateDen);
    // What the packed times say of a frame's presentation time, in seconds
    // from the first video frame's: at or after low, before high, where known.
    struct Bounds {
        bool hasLow = false, hasHigh = false;
        int64_t low = 0, high = 0;
    };
    // The times of a frame at presentation index pts and decode index dts
    // (frames, from the reorder window). Frames come in decode order; the
    // decode times rise strictly and pts stays >= dts.
    void Time(int64_t ptsIndex, int64_t dtsIndex, const Bounds& bounds, int64_t& pts, int64_t& dts);

  private:
    int64_t At(int64_t index) const;
    // Whether the frame at presentation index, put at ticks, leaves no room
    // after the last frame given before it for the frames between them (B-frames
    // still to come), stepped at the rate.
    bool IntoThePast(int64_t index, int64_t ticks) const;

    int64_t m_rateNum = 25, m_rateDen = 1;
    // Moves larger than this are a jump of the wall clock, not drift.
    static constexpr int64_t kMaxMove = 2 * kTicks;

    int64_t m_anchorIndex = 0, m_anchorTicks = 0;
    int64_t m_offsetSeconds = 0;  // added to the bounds after a jump
    bool m_haveDts = false;
    int64_t m_lastDts = 0;
    // The presentation times given to the latest frames, by index.
    std::map<int64_t, int64_t> m_given;
};

}  // namespace qztools
