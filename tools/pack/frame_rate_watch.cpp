// The frames' own rate (frame_rate_watch.h).
#include "pack/frame_rate_watch.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qztools {
namespace {

// A frame's time is measured once this many frames came after it in decode
// order: every frame shown before it has arrived by then (B-frames in a
// pyramid, three between references, come at most two frames late).
constexpr size_t kReorder = 4;
// Nine frames make eight gaps, of which six must agree with their median to
// a tenth; a new rate must show in eight windows in a row.
constexpr size_t kWindow = 9;
constexpr size_t kAgreeing = 6;
constexpr size_t kSettle = 8;
// Rounding explains half a frame per second; past this the rate is another.
constexpr double kMargin = 0.75;

}  // namespace

double FrameRateWatch::Measured() const {
    if (m_times.size() < kWindow) {
        return 0;
    }
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < m_times.size(); ++i) {
        gaps.push_back(m_times[i] - m_times[i - 1]);
    }
    std::vector<int64_t> ordered = gaps;
    std::nth_element(ordered.begin(),
                     ordered.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), ordered.end());
    const int64_t median = ordered[gaps.size() / 2];
    if (median <= 0) {
        return 0;
    }
    int64_t sum = 0;
    size_t agreeing = 0;
    for (const int64_t gap : gaps) {
        if (std::llabs(gap - median) * 10 <= median) {
            sum += gap;
            ++agreeing;
        }
    }
    if (agreeing < kAgreeing) {
        return 0;
    }
    return 1e6 * static_cast<double>(agreeing) / static_cast<double>(sum);
}

FrameRateWatch::Step FrameRateWatch::Add(int64_t timeUs, bool canCarry) {
    m_pending.insert(timeUs);
    if (m_pending.size() > kReorder) {
        // The earliest pending time: no frame still to come is shown before it.
        m_times.push_back(*m_pending.begin());
        m_pending.erase(m_pending.begin());
        if (m_times.size() > kWindow) {
            m_times.pop_front();
        }
    } else if (m_times.size() < kWindow) {
        return {};
    }
    const double measured = Measured();
    // At most 255, the record's byte.
    const uint32_t rounded =
        measured < 1 ? 0 : static_cast<uint32_t>(std::lround(std::min(measured, 255.0)));
    // Against the rate the frames were last seen settled on, carried or not.
    const uint32_t known = m_settled != 0 ? m_settled : m_carried;
    const uint32_t seen =
        rounded != 0 && rounded != known && std::fabs(measured - known) > kMargin ? rounded : 0;
    if (seen == 0) {
        m_candidate = 0;
        m_held = 0;
    } else if (seen == m_candidate) {
        ++m_held;
    } else {
        m_candidate = seen;
        m_held = 1;
    }
    Step step;
    if (m_candidate != 0 && m_held >= kSettle) {
        step.settled = m_candidate;
        // Back at the carried rate, nothing waits to be carried.
        m_settled = m_candidate == m_carried ? 0 : m_candidate;
        m_candidate = 0;
        m_held = 0;
    }
    if (canCarry && m_settled != 0) {
        step.carried = m_carried = m_settled;
        m_settled = 0;
    }
    return step;
}

}  // namespace qztools
