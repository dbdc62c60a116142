// The remux's video times (video_clock.h).
#include "dump/video_clock.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace qztools {

void VideoClock::SetRate(int64_t rateNum, int64_t rateDen) {
    if (rateNum > 0 && rateDen > 0) {
        m_rateNum = rateNum;
        m_rateDen = rateDen;
    }
}

int64_t VideoClock::At(int64_t index) const {
    return m_anchorTicks + av_rescale(index - m_anchorIndex, kTicks * m_rateDen, m_rateNum);
}

bool VideoClock::IntoThePast(int64_t index, int64_t ticks) const {
    auto before = m_given.lower_bound(index);
    if (before == m_given.begin()) {
        return false;
    }
    --before;
    // Frames between them are still to come (B-frames decoded later).
    const int64_t between = index - before->first - 1;
    return ticks - av_rescale(between, kTicks * m_rateDen, m_rateNum) <= before->second;
}

void VideoClock::Time(int64_t ptsIndex, int64_t dtsIndex, const Bounds& b, int64_t& pts,
                      int64_t& dts) {
    // Packed times beyond a few thousand years are damage, not bounds.
    constexpr int64_t kMaxSeconds = int64_t{1} << 40;
    // A frame outside its second moves to half a frame inside the nearer
    // edge: the first frame of a second is within a frame of its start.
    const int64_t at = At(ptsIndex);
    const int64_t half = av_rescale(kTicks / 2, m_rateDen, m_rateNum);
    const int64_t low = b.low + m_offsetSeconds, high = b.high + m_offsetSeconds;
    int64_t to = at;
    if (b.hasLow && low >= 0 && low < kMaxSeconds && at < low * kTicks) {
        to = low * kTicks + half;
    } else if (b.hasHigh && high > 0 && high < kMaxSeconds && at >= high * kTicks) {
        to = high * kTicks - half;
    }
    if (to - at > kMaxMove || at - to > kMaxMove) {
        // The wall clock jumped (a pause, a clock set, streams joined): the
        // audio, counted in samples, knows nothing of it, so the video keeps
        // its pace and later bounds are taken relative to the jump.
        m_offsetSeconds += (at - to) / kTicks;
        m_offsetSeconds = std::max(-kMaxSeconds, std::min(kMaxSeconds, m_offsetSeconds));
    } else if (to > at || (to < at && !IntoThePast(ptsIndex, to))) {
        m_anchorIndex = ptsIndex;
        m_anchorTicks = to;
    }
    pts = At(ptsIndex);
    dts = At(dtsIndex);
    if (dts > pts) {
        dts = pts;
    }
    if (m_haveDts && dts <= m_lastDts) {
        dts = m_lastDts + 1;
    }
    if (pts < dts) {
        pts = dts;
    }
    m_haveDts = true;
    m_lastDts = dts;
    // More than a reorder window's frames back, kept for gaps between them.
    constexpr size_t kKept = 64;
    m_given[ptsIndex] = pts;
    if (m_given.size() > kKept) {
        m_given.erase(m_given.begin());
    }
}

}  // namespace qztools
