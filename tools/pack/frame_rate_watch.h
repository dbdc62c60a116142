// The frame rate the frames' own times show, so that a stream whose rate
// changes on the way (a camera switching from 25 to 30 fps) has the new rate
// carried. One gap between two frames says little: B-frames come out of
// order and times jitter (by a millisecond in MKV and FLV). So the rate is
// measured over the last few frames' presentation times, in presentation
// order (each taken once the frames decoded after it can no longer come
// before it, as a decoder's reorder buffer lets pictures out): the gaps that
// agree with their median, averaged. A window whose gaps mostly
// disagree (a variable frame rate) measures nothing, and a new rate is taken
// only after it has held for a run of frames (settled), and carried from the
// first frame that can carry it from there on: the next key frame where only
// key frames carry the rate (TOLV, New), that same frame where every packet
// does (Sh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>

namespace qztools {

class FrameRateWatch {
  public:
    explicit FrameRateWatch(uint32_t fps) : m_carried(fps) {}

    struct Step {
        uint32_t settled = 0;  // the frames' times settled on a new rate here, or 0
        uint32_t carried = 0;  // the rate to carry from this frame on, or 0 for as before
    };
    // One video frame, in decode order; canCarry when its packet can carry a
    // new rate. A rate settled on and not carried yet is dropped when the
    // times settle on another one (the carried rate again, say) first.
    Step Add(int64_t timeUs, bool canCarry);

  private:
    // Whole frames per second the window shows, or 0 when it shows none.
    double Measured() const;

    uint32_t m_carried;
    uint32_t m_settled = 0;            // settled on, waiting for a frame to carry it
    uint32_t m_candidate = 0;          // a new rate seen, not yet settled
    size_t m_held = 0;                 // frames in a row that showed it
    std::multiset<int64_t> m_pending;  // times that a later frame may still precede
    std::deque<int64_t> m_times;       // the window, in presentation order
};

}  // namespace qztools
