// Frame times (qzread.h): the packed time's seconds and the rule that times
// every video frame from the run of frames sharing its second.
#include <cstdint>
#include <initializer_list>

#include "frame_time.h"

namespace {

// Days from 1970-01-01 to a civil date, any month and day counting on.
int64_t DaysOfDate(int64_t year, int64_t month, int64_t day) {
    // Months beyond 1-12 carry into the year (0 is the last year's December).
    year += (month - 1 >= 0 ? (month - 1) / 12 : (month - 12) / 12);
    month = ((month - 1) % 12 + 12) % 12 + 1;
    // Years from March, so that the leap day ends a year.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// QZR_FrameClock::state: three bits, the last rate carried (bits 8 to 15,
// 255 at most) and the frames of the run from its first frame with a time
// of its own (bits 16 to 31, stopping at 65535).
constexpr uint32_t kRun = 1;    // second and time hold: a run is going
constexpr uint32_t kClock = 2;  // clock holds the last frame's TOLV clock
constexpr uint32_t kStep = 4;   // step holds a carried rate's step
constexpr uint32_t kFlags = 0xFF;
constexpr uint32_t kRateShift = 8, kRateMask = 0xFF00;
constexpr uint32_t kCountShift = 16, kCountMax = 0xFFFF;

constexpr uint32_t kDefaultStep = 40;  // 25 frames a second, before any rate
constexpr uint32_t kDefaultRate = 25;

uint32_t CountOf(const QZR_FrameClock& c) {
    return c.state >> kCountShift;
}

void SetCount(QZR_FrameClock& c, uint32_t count) {
    c.state = (c.state & (kFlags | kRateMask)) | (count < kCountMax ? count : kCountMax)
                                                     << kCountShift;
}

}  // namespace

namespace qzread {

uint32_t StepOf(const QZR_FrameClock& c) {
    return (c.state & kStep) != 0 ? c.step : kDefaultStep;
}

uint32_t FramesPerSecond(const QZR_FrameClock& c) {
    const uint32_t rate = (c.state & kRateMask) >> kRateShift;
    return rate != 0 ? rate : kDefaultRate;
}

int64_t FirstRunStart(int64_t second, uint32_t step, uint32_t perSecond, uint32_t firstRun) {
    const int64_t start = second * 1000;
    return firstRun > 0 && firstRun < perSecond ? start + 1000 - int64_t{firstRun} * step : start;
}

bool Running(const QZR_FrameClock& c) {
    return (c.state & kRun) != 0;
}

void FillRun(QZR_FrameClock& c) {
    SetCount(c, kCountMax);
}

}  // namespace qzread

extern "C" {

int64_t QZR_PackedSeconds(uint32_t packed) {
    const QZR_Time t = QZR_UnpackTime(packed);
    return DaysOfDate(t.year, t.month, t.day) * 86400 + int64_t{t.hour} * 3600 +
           int64_t{t.minute} * 60 + t.second;
}

int64_t QZR_FrameTime(QZR_FrameClock* c, uint32_t fields, uint32_t packedTime, uint32_t videoClock,
                      uint32_t frameRate) {
    if (c == nullptr) {
        return QZR_NO_TIME;
    }
    bool started = false;
    return qzread::TimeFrame(*c, fields, packedTime, videoClock, frameRate, started);
}

}  // extern "C"

namespace qzread {

int64_t TimeFrame(QZR_FrameClock& clock, uint32_t fields, uint32_t packedTime, uint32_t videoClock,
                  uint32_t frameRate, bool& started) {
    QZR_FrameClock* const c = &clock;
    started = false;
    if ((fields & QZR_HAS_FRAME_RATE) != 0 && frameRate > 0) {
        c->step = frameRate >= 1000 ? 1 : 1000 / frameRate;
        const uint32_t rate = frameRate < 255 ? frameRate : 255;
        c->state = (c->state & ~kRateMask) | kStep | rate << kRateShift;
    }
    // (The TOLV clock is kept but takes no part: writers step it at 50 frames
    // a second for pictures wider than 500 pixels, whatever the rate.)
    const bool hasClock = (fields & QZR_HAS_CLOCK) != 0;
    // (A clock not carried is kept as 0: hosts pass whatever the packet's
    // field holds, and two clocks alike compare equal byte for byte.)
    const uint32_t keptClock = hasClock ? videoClock : 0;
    // Frames with a later frame's time count in their run only from its
    // first frame that has its own: a run's count holds no guess made at the
    // run before, so a walk from inside knows it from that frame on.
    const bool later = (fields & QZR_LATER_TIME) != 0;
    if ((fields & QZR_HAS_TIME) != 0) {
        const int64_t second = QZR_PackedSeconds(packedTime);
        const bool running = (c->state & kRun) != 0;
        // A later frame's time bounds this frame only from after: it goes on
        // with the run until the run holds a second of frames.
        const bool goesOn =
            running && second != c->second && later && CountOf(*c) < qzread::FramesPerSecond(*c);
        // A frame shown before its run's first frame (a B-frame decoded
        // after the picture it refers to) carries the second before the
        // run's: within the reorder window it goes on with the run.
        const bool reordered = running && second == c->second - 1 && CountOf(*c) <= kReorderWindow;
        if (!running || (second != c->second && !goesOn && !reordered)) {
            // A run's first frame is at its second's start; the stream's first
            // run, shorter than a second, ends at the next second instead.
            c->second = second;
            c->time = running ? second * 1000
                              : qzread::FirstRunStart(second, qzread::StepOf(*c),
                                                      qzread::FramesPerSecond(*c), c->firstRun);
            c->clock = keptClock;
            c->state = (c->state & (kStep | kRateMask)) | kRun | (hasClock ? kClock : 0);
            SetCount(*c, later ? 0 : 1);
            started = true;
            return c->time;
        }
    } else if ((c->state & kRun) == 0) {
        return QZR_NO_TIME;
    }
    c->time += qzread::StepOf(*c);
    c->clock = keptClock;
    c->state = hasClock ? c->state | kClock : c->state & ~kClock;
    const uint32_t count = CountOf(*c);
    if (count > 0 || !later) {
        SetCount(*c, count + 1);
    }
    return c->time;
}

uint32_t RunCount(const QZR_FrameClock& clock) {
    return CountOf(clock);
}

void SetRunCount(QZR_FrameClock& clock, uint32_t count) {
    SetCount(clock, count);
}

uint32_t MostGoingOn(const QZR_FrameClock& clock, uint32_t most, uint32_t fields,
                     uint32_t packedTime, uint32_t frameRate) {
    // The rule goes on with fewer frames, never more: the counts where it
    // stops going on are kReorderWindow + 1 and a second's frames.
    uint32_t best = CountOf(clock);
    QZR_FrameClock c = clock;
    // (The frame's own rate, if it carries one, counts: it comes first.)
    const uint32_t rate = (fields & QZR_HAS_FRAME_RATE) != 0 && frameRate > 0
                              ? (frameRate < 255 ? frameRate : 255)
                              : FramesPerSecond(clock);
    for (const uint32_t n : {kReorderWindow, rate - 1, most}) {
        if (n <= best || n > most) {
            continue;
        }
        SetCount(c, n);
        bool started = false;
        QZR_FrameClock tried = c;
        TimeFrame(tried, fields, packedTime, 0, frameRate, started);
        if (!started) {
            best = n;
        }
    }
    return best;
}

void OfReorderedRun(QZR_FrameClock& clock, uint32_t count) {
    clock.second += 1;
    clock.time = clock.second * 1000;
    SetCount(clock, count);
}

}  // namespace qzread
