// qzread's random access (QZR_CreateSeeker): the span, key-frame seeks and
// the index over recordings made with the packing library, clean, damaged,
// with a clock set back and with recordings joined, checked against a
// reading of the whole stream from its start by the same rule for times.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "reader_util.h"
#include "recording.h"

namespace qztest {
namespace {

// ---- the rule for frame times ----

constexpr uint32_t Packed(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi,
                          uint32_t s) {
    return (y - 2000) << 26 | mo << 22 | d << 17 | h << 12 | mi << 6 | s;
}

TEST(FrameTimes, PackedSecondsCountFrom1970AndCarryFieldsOutOfRange) {
    const struct {
        uint32_t packed;
        int64_t seconds;
    } cases[] = {
        {Packed(2013, 9, 6, 6, 50, 56), 1378450256},
        {Packed(2000, 1, 1, 0, 0, 0), 946684800},
        {Packed(2024, 2, 29, 23, 59, 59), 1709251199},
        {Packed(2023, 0, 1, 0, 0, 0), 1669852800},  // month 0: the December before
        {Packed(2024, 3, 0, 0, 0, 0), 1709164800},  // day 0: the day before the 1st
        {0xFFFFFFFF, 2974262643},                   // 2063, month 15, day 31, 31:63:63
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QZR_PackedSeconds(c.packed), c.seconds) << std::hex << c.packed;
    }
}

// The time of each frame of a stream, by the rule, from a fresh clock.
struct TimedFrame {
    uint32_t fields, packed, clock, rate;
    int64_t ms;  // after 2013-09-06 06:50:56; kNone for QZR_NO_TIME
};
constexpr int64_t kNone = INT64_MIN;
constexpr uint32_t kT = QZR_HAS_TIME, kC = QZR_HAS_CLOCK, kR = QZR_HAS_FRAME_RATE,
                   kL = QZR_LATER_TIME;
constexpr uint32_t k56 = Packed(2013, 9, 6, 6, 50, 56), k57 = Packed(2013, 9, 6, 6, 50, 57),
                   k55 = Packed(2013, 9, 6, 6, 50, 55);

struct RuleCase {
    const char* name;
    std::vector<TimedFrame> frames;
};

TEST(FrameTimes, TheRuleTimesEachFrameFromTheRunOfItsSecond) {
    const RuleCase cases[] = {
        {"TOLV: by the rate within a second, whatever the clock, from the start of the next",
         {{kT | kC | kR, k56, 100, 25, 0},
          {kT | kC, k56, 120, 0, 40},
          {kT | kC, k56, 7, 0, 80},
          {kT | kC | kR, k56, 160, 50, 100},
          {kT | kC, k57, 240, 0, 1000},
          {kT | kC, k57, 280, 0, 1020}}},
        {"New: predicted frames step by the rate, a key frame in the same second goes on",
         {{kT | kR, k56, 0, 30, 0},
          {0, 0, 0, 0, 33},
          {0, 0, 0, 0, 66},
          {kT | kR, k56, 0, 25, 106},
          {0, 0, 0, 0, 146},
          {kT | kR, k57, 0, 25, 1000}}},
        {"frames before the first time have none; 40 ms before any rate",
         {{0, 0, 0, 0, kNone}, {kR, 0, 0, 50, kNone}, {kT, k56, 0, 0, 0}, {0, 0, 0, 0, 20}}},
        {"a rate of 0 keeps the step; no rate at all steps 40 ms",
         {{kT | kR, k56, 0, 0, 0}, {0, 0, 0, 0, 40}}},
        {"a second that steps back by more than one starts a run there",
         {{kT | kC, k57, 0, 0, 1000},
          {kT | kC, k57, 40, 0, 1040},
          {kT | kC, k55, 80, 0, -1000},
          {kT | kC, k55, 120, 0, -960}}},
        // B-frames: the frame shown at 57.00 is decoded before those shown
        // at 56.92 and 56.96 (seconds 56 56 57 56 56 57 57).
        {"B-frames of the second before go on with the run just started",
         {{kT | kR, k56, 0, 25, 0},
          {kT, k56, 0, 0, 40},
          {kT, k57, 0, 0, 1000},
          {kT, k56, 0, 0, 1040},
          {kT, k56, 0, 0, 1080},
          {kT, k57, 0, 0, 1120},
          {kT, k57, 0, 0, 1160}}},
        {"... within four frames after its first: the fifth starts a run",
         {{kT, k57, 0, 0, 1000},
          {kT, k56, 0, 0, 1040},
          {kT, k57, 0, 0, 1080},
          {kT, k56, 0, 0, 1120},
          {kT, k56, 0, 0, 1160},
          {kT, k56, 0, 0, 0},
          {kT, k57, 0, 0, 1000}}},
        {"... and Sh frames with a later frame's time count among them",
         {{kT | kR, k57, 0, 25, 1000},
          {kT | kR | kL, k57, 0, 25, 1040},
          {kT | kR, k56, 0, 25, 1080},
          {kT | kR | kL, k57, 0, 25, 1120},
          {kT | kR, k56, 0, 25, 1160},
          {kT | kR, k56, 0, 25, 0}}},
        {"... a run started by a frame with a later frame's time, from its first",
         {{kT | kR, k55, 0, 2, -1000},
          {kT | kR, k55, 0, 2, -500},
          {kT | kR | kL, k57, 0, 2, 1000},
          {kT | kR, k56, 0, 2, 1500}}},
        {"a clock set back one second after the window starts a run there",
         {{kT, k57, 0, 0, 1000},
          {kT, k57, 0, 0, 1040},
          {kT, k57, 0, 0, 1080},
          {kT, k57, 0, 0, 1120},
          {kT, k57, 0, 0, 1160},
          {kT, k56, 0, 0, 0},
          {kT, k56, 0, 0, 40}}},
        {"Sh: a frame with a later frame's time goes on with a run short of a second",
         {{kT | kR, k56, 0, 2, 0},
          {kT | kR | kL, k57, 0, 2, 500},
          {kT | kR, k57, 0, 2, 1000},
          {kT | kR | kL, k57, 0, 2, 1500}}},
        {"... and starts its packet's second after a run of a second's frames",
         {{kT | kR, k56, 0, 2, 0},
          {kT | kR, k56, 0, 2, 500},
          {kT | kR | kL, k57, 0, 2, 1000},
          {kT | kR, k57, 0, 2, 1500}}},
        {"... counted from the run's first frame with a time of its own",
         {{kT | kR, k55, 0, 2, -1000},
          {kT | kR, k55, 0, 2, -500},
          {kT | kR | kL, k56, 0, 2, 0},
          {kT | kR, k56, 0, 2, 500},
          {kT | kR | kL, k57, 0, 2, 1000},
          {kT | kR, k57, 0, 2, 1000}}},
        {"... and the rate's frames in a second: 25 before any rate",
         {{kT | kL, k56, 0, 0, 0}, {kT | kL, k57, 0, 0, 40}}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        QZR_FrameClock clock{};
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const TimedFrame& f = c.frames[i];
            const int64_t want = f.ms == kNone ? QZR_NO_TIME : QZR_PackedSeconds(k56) * 1000 + f.ms;
            EXPECT_EQ(QZR_FrameTime(&clock, f.fields, f.packed, f.clock, f.rate), want)
                << "frame " << i;
        }
    }
    EXPECT_EQ(QZR_FrameTime(nullptr, kT, k56, 0, 25), QZR_NO_TIME);
}

// The stream's first run ends at the next second when it holds fewer frames
// than the rate gives a second (firstRun: how many it holds).
TEST(FrameTimes, AShortFirstRunEndsAtTheNextSecond) {
    const struct {
        uint32_t firstRun, rate;
        int64_t first;  // ms after 06:50:56
    } cases[] = {
        {3, 25, 880},                             // 3 frames of 40 ms before 06:50:57
        {1, 25, 960}, {24, 25, 40}, {25, 25, 0},  // a whole second: from its start
        {0, 25, 0},                               // not known
        {2, 30, 934},                             // steps of 33 ms
        {40, 25, 0},                              // more than a second's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstRun << " frames at " << c.rate);
        QZR_FrameClock clock{};
        clock.firstRun = c.firstRun;
        const int64_t base = QZR_PackedSeconds(k56) * 1000;
        EXPECT_EQ(QZR_FrameTime(&clock, kT | kR, k56, 0, c.rate), base + c.first);
        EXPECT_EQ(QZR_FrameTime(&clock, kT, k56, 0, 0), base + c.first + 1000 / c.rate);
        // The next second's run from its start, whatever the first.
        EXPECT_EQ(QZR_FrameTime(&clock, kT, k57, 0, 0), base + 1000);
    }
}

// ---- the reference: every frame, timed by a reading from the start ----

struct RefFrame {
    uint64_t offset;
    uint32_t skip;
    bool key;
    int64_t time;
    uint32_t fields, packedTime, clock, rate;  // what the rule takes
    int64_t second = 0;                        // its run's second, by the rule
};

// The frames' times by the rule, as a host reading from the start gives
// them: it holds the first run's frames to count them (firstRun).
void TimeFrames(std::vector<RefFrame>& frames) {
    QZR_FrameClock counting{};
    uint32_t run = 0;
    for (const RefFrame& f : frames) {
        QZR_FrameTime(&counting, f.fields, f.packedTime, f.clock, f.rate);
        if (run > 0 && counting.second != QZR_PackedSeconds(frames.front().packedTime)) {
            break;
        }
        ++run;
        if (&f == &frames.back()) {
            run = 0;  // no second run
        }
    }
    QZR_FrameClock clock{};
    clock.firstRun = run;
    for (RefFrame& f : frames) {
        f.time = QZR_FrameTime(&clock, f.fields, f.packedTime, f.clock, f.rate);
        f.second = clock.second;
    }
}

// (Sh: the access units are told by their delimiters, or without them by a
// key frame's parameter sets and a predicted frame's slice.)
std::vector<RefFrame> Reference(const Bytes& stream, int format, bool audioOnly,
                                bool delimiters = true) {
    const Reading reading = ReadWhole(format, stream);
    std::vector<RefFrame> out;
    // (The frames before the first with a time get none and are left out.)
    bool timed = false;
    auto add = [&](uint64_t offset, uint32_t skip, bool key, uint32_t fields, uint32_t packed,
                   uint32_t videoClock, uint32_t rate) {
        timed = timed || (fields & QZR_HAS_TIME) != 0;
        if (timed) {
            out.push_back({offset, skip, key, 0, fields, packed, videoClock, rate});
        }
    };
    // Sh: the units found by their delimiters in the joined chunks of each
    // unbroken run of video packets.
    struct Held {
        uint64_t offset;
        QZR_Packet packet;
    };
    std::vector<Held> chunks;
    Bytes video;
    std::vector<std::pair<size_t, bool>> starts;  // of the units: byte, key
    auto flush = [&]() {
        for (size_t i = 0; i + 6 < video.size(); ++i) {
            const uint8_t* v = video.data() + i;
            bool avc = false, hevc = false, key = false;
            size_t slice = 0;  // where a slice's start code is looked for from
            if (delimiters) {
                if (v[0] != 0 || v[1] != 0 || v[2] != 0 || v[3] != 1) {
                    continue;
                }
                avc = v[4] == 0x09;
                hevc = v[4] == 0x46 && v[5] == 0x01;
                key = v[avc ? 5 : 6] == 0x10;
                slice = i + 4;
            } else if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 1) {
                // A key frame: parameter sets first.
                avc = v[4] == 0x67;
                hevc = v[4] == 0x40 && v[5] == 0x01;
                key = true;
                slice = i + 4;
            } else if (v[0] == 0 && v[1] == 0 && v[2] == 1 && (i == 0 || video[i - 1] != 0)) {
                // A predicted frame: its slice first.
                avc = v[3] == 0x41;
                hevc = v[3] == 0x02 && v[4] == 0x01;
                slice = i;
            }
            if (!avc && !hevc) {
                continue;
            }
            // Its slice's header must have arrived: the library meets the
            // unit there.
            bool sliced = false;
            for (size_t j = slice; j + 5 < video.size() && !sliced; ++j) {
                const uint8_t* h = video.data() + j;
                if (h[0] == 0 && h[1] == 0 && h[2] == 1) {
                    sliced = avc ? (h[3] == 0x65 || h[3] == 0x41) : (h[3] == 0x26 || h[3] == 0x02);
                    if (!sliced && (h[3] == 0x09 || h[3] == 0x46)) {
                        break;
                    }
                }
            }
            if (!sliced) {
                continue;
            }
            starts.push_back({i, key});
        }
        // A unit that ends before the packet it starts in does (the next one
        // starts in it too) carries a later unit's time.
        for (size_t u = 0; u < starts.size(); ++u) {
            const size_t i = starts[u].first;
            const bool later = u + 1 < starts.size() && starts[u + 1].first / 1024 == i / 1024;
            const Held& c = chunks[i / 1024];
            add(c.offset, static_cast<uint32_t>(i % 1024), starts[u].second,
                c.packet.fields | (later ? QZR_LATER_TIME : 0), c.packet.packedTime, 0,
                c.packet.frameRate);
        }
        starts.clear();
        chunks.clear();
        video.clear();
    };
    bool haveNumber = false;
    uint32_t last = 0;
    for (const ReadEvent& e : reading.events) {
        if (e.problem) {
            continue;
        }
        const QZR_Packet& p = e.packet;
        if (audioOnly) {
            if (p.kind == QZR_KIND_AUDIO && (p.fields & QZR_HAS_TIME)) {
                const int64_t s = QZR_PackedSeconds(p.packedTime);
                const bool first = out.empty() || out.back().time != s * 1000;
                out.push_back({p.offset, 0, first, s * 1000, p.fields, p.packedTime, 0, 0});
            }
        } else if (p.kind == QZR_KIND_CHUNK) {
            if (haveNumber && p.number != last + 1) {
                flush();
            }
            haveNumber = true;
            last = p.number;
            chunks.push_back({p.offset, p});
            video.insert(video.end(), e.payload.begin(), e.payload.end());
        } else if (p.kind != QZR_KIND_AUDIO) {
            add(p.offset, 0, p.kind == QZR_KIND_KEY, p.fields, p.packedTime, p.clock, p.frameRate);
        }
    }
    flush();
    if (!audioOnly) {
        TimeFrames(out);
    }
    return out;
}

// The seek by the reference: the last key frame before the first frame past
// the time, or the first key frame.
// Where a reading from the start finds a time: its frames are taken in
// stretches of rising seconds (a clock set back or recordings joined begins
// another); the first stretch that holds a frame at or before the time and
// goes past it is the one, or, where none goes past it, the last frame at or
// before it.
struct Expected {
    const RefFrame* key;
    size_t index;
    bool beforeStart;
    bool pastEnd;                // one is at or before the time, and no stretch goes past it
    std::optional<size_t> past;  // the first frame past it, in that stretch
};
Expected ExpectedSeek(const std::vector<RefFrame>& ref, int64_t time) {
    std::optional<size_t> best, past;
    bool seen = false, any = false;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (i > 0 && ref[i].second < ref[i - 1].second) {
            seen = false;
        }
        if (ref[i].time > time) {
            if (seen) {
                past = i;
                break;
            }
            continue;
        }
        seen = any = true;
        if (ref[i].key) {
            best = i;
        }
    }
    const bool pastEnd = any && !past;
    if (best) {
        return {&ref[*best], *best, false, pastEnd, past};
    }
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ref[i].key) {
            return {&ref[i], i, true, pastEnd, past};
        }
    }
    return {nullptr, 0, true, pastEnd, past};
}

// The frame a range ending at a time ends before, as ExpectedSeek finds the
// time: the first frame past the last one before it, in the stretch that
// goes past it; the first frame where none is before it; ref.size() where no
// stretch goes past it.
size_t ExpectedEnd(const std::vector<RefFrame>& ref, int64_t time) {
    bool seen = false, any = false;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (i > 0 && ref[i].second < ref[i - 1].second) {
            seen = false;
        }
        if (ref[i].time >= time) {
            if (seen) {
                return i;
            }
            continue;
        }
        seen = any = true;
    }
    return any ? ref.size() : 0;
}

struct Seeker {
    explicit Seeker(Source& source, int format = QZR_FORMAT_AUTO) {
        EXPECT_EQ(QZR_CreateSeeker(format, QZR_VERSION_NUMBER, &Source::Read, &source,
                                   source.visible, &s),
                  QZR_OK);
    }
    ~Seeker() { QZR_DestroySeeker(s); }
    QZR_Seeker* s = nullptr;
};

std::string Hms(int64_t ms) {
    return std::to_string((ms / 1000 - kBase) / 60) + ":" +
           std::to_string((ms / 1000 - kBase) % 60) + "." + std::to_string(ms % 1000);
}

// ---- the table ----

struct SeekCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const SeekCase& c) { return os << c.name; }
    Recipe recipe;
    bool disordered;  // the seeks must say they scanned
    // Damage: bytes overwritten at this fraction of the stream.
    double damageAt = -1;
    size_t damageBytes = 0;
    // Every frame's time is within this of when the recipe made it (one
    // part, times in order); -1: not checked.
    int64_t trueWithin = -1;
};

class SeekerTable : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekerTable, AgreesWithAReadingFromTheStart) {
    const SeekCase& c = GetParam();
    Source src;
    src.data = Make(c.recipe);
    if (c.damageAt >= 0) {
        const size_t at = static_cast<size_t>(static_cast<double>(src.data.size()) * c.damageAt);
        for (size_t i = 0; i < c.damageBytes; ++i) {
            src.data[at + i] = static_cast<uint8_t>(0xA5 ^ i);
        }
    }
    src.visible = src.data.size();
    const bool audioOnly = !c.recipe.video;
    const std::vector<RefFrame> ref =
        Reference(src.data, c.recipe.format, audioOnly, c.recipe.delimiters);
    ASSERT_GT(ref.size(), 10u);
    Seeker sk(src);
    ASSERT_NE(sk.s, nullptr);
    if (c.trueWithin >= 0) {
        // The rule's times are the recording's own.
        const int64_t start = kBase * 1000 + c.recipe.parts[0].startMs;
        // (Sh: the last frames wait in the coder for a packet to fill.)
        ASSERT_LE(ref.size(), c.recipe.parts[0].frames);
        ASSERT_GT(ref.size() + 5, c.recipe.parts[0].frames);
        for (size_t i = 0; i < ref.size(); ++i) {
            const int64_t off = ref[i].time - (start + static_cast<int64_t>(i) * 40);
            ASSERT_LE(off < 0 ? -off : off, c.trueWithin)
                << "frame " << i << " at " << Hms(ref[i].time);
        }
    }

    // The span.
    QZR_Span span;
    ASSERT_EQ(QZR_GetSpan(sk.s, &span), QZR_OK);
    EXPECT_EQ(QZR_GetSeekerFormat(sk.s), c.recipe.format);
    EXPECT_EQ(span.first, ref.front().time) << Hms(span.first);
    EXPECT_EQ(span.firstOffset, ref.front().offset);
    EXPECT_EQ(span.last, ref.back().time) << Hms(span.last) << " want " << Hms(ref.back().time);
    EXPECT_EQ(span.lastOffset, ref.back().offset);
    EXPECT_EQ(span.end, ref.back().time + (audioOnly ? 1000 : 40));
    EXPECT_EQ((span.flags & QZR_SPAN_AUDIO) != 0, audioOnly);
    // Times that step back give no duration, also where the edges are in
    // order (seen by the reads spread over the source).
    if (span.last < span.first || c.disordered) {
        EXPECT_EQ(span.flags & QZR_SPAN_STEPS_BACK, QZR_SPAN_STEPS_BACK);
        EXPECT_EQ(span.duration, 0);
    } else {
        EXPECT_EQ(span.flags & QZR_SPAN_STEPS_BACK, 0u);
        EXPECT_EQ(span.duration, span.end - span.first);
    }

    // The index: every key frame, in order.
    size_t count = 0;
    ASSERT_EQ(QZR_IndexKeys(sk.s, nullptr, 0, &count), QZR_OK);
    std::vector<QZR_SeekPoint> index(count);
    ASSERT_EQ(QZR_IndexKeys(sk.s, index.data(), index.size(), &count), QZR_OK);
    std::vector<const RefFrame*> keys;
    for (const RefFrame& f : ref) {
        if (f.key) {
            keys.push_back(&f);
        }
    }
    ASSERT_EQ(count, keys.size());
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(index[i].offset, keys[i]->offset) << i;
        EXPECT_EQ(index[i].skip, keys[i]->skip) << i;
        EXPECT_EQ(index[i].time, keys[i]->time) << i;
    }

    // Seeks every 0.37 s from 3 s before to 3 s past each stretch of the
    // recording (a jump of more than 10 s between frames starts another),
    // and once in each jump between them.
    std::vector<int64_t> times;
    int64_t from = ref.front().time;
    int64_t to = ref.front().time;
    // (Less often where times step back: each of those seeks scans from the start.)
    const int64_t step = c.disordered ? 1370 : 370;
    auto stretch = [&](int64_t a, int64_t b) {
        for (int64_t t = a - 3000; t <= b + 3000; t += step) {
            times.push_back(t);
        }
    };
    for (size_t i = 1; i <= ref.size(); ++i) {
        if (i == ref.size() || ref[i].time > to + 10000 || ref[i].time < from - 10000) {
            stretch(from, to + 40);
            if (i < ref.size()) {
                times.push_back((to + ref[i].time) / 2);
                from = to = ref[i].time;
            }
            continue;
        }
        from = std::min(from, ref[i].time);
        to = std::max(to, ref[i].time);
    }
    for (const int64_t t : times) {
        SCOPED_TRACE("seek to " + Hms(t));
        QZR_SeekPoint pt;
        ASSERT_EQ(QZR_SeekKey(sk.s, t, &pt), QZR_OK);
        const Expected want = ExpectedSeek(ref, t);
        ASSERT_NE(want.key, nullptr);
        EXPECT_EQ(pt.offset, want.key->offset);
        EXPECT_EQ(pt.skip, want.key->skip);
        EXPECT_EQ(pt.time, want.key->time) << Hms(pt.time) << " want " << Hms(want.key->time);
        EXPECT_EQ((pt.flags & QZR_SEEK_BEFORE_START) != 0, want.beforeStart);
        // (In order, past the end is past the span's end, the last frame's;
        // out of order, past every stretch that holds the time.)
        EXPECT_EQ((pt.flags & QZR_SEEK_PAST_END) != 0, c.disordered ? want.pastEnd : t >= span.end);
        EXPECT_EQ((pt.flags & QZR_SEEK_SCANNED) != 0, c.disordered);
        EXPECT_EQ((pt.flags & QZR_SEEK_AUDIO) != 0, audioOnly);
        // The first frame at or after the time: where a range ending there ends.
        QZR_SeekPoint end;
        ASSERT_EQ(QZR_SeekFrame(sk.s, t, &end), QZR_OK);
        const size_t firstAt = ExpectedEnd(ref, t);
        if (firstAt == ref.size()) {
            EXPECT_EQ(end.offset, src.data.size());
            EXPECT_EQ(end.flags & QZR_SEEK_PAST_END, QZR_SEEK_PAST_END);
        } else {
            EXPECT_EQ(end.offset, ref[firstAt].offset);
            EXPECT_EQ(end.skip, ref[firstAt].skip);
            EXPECT_EQ(end.time, ref[firstAt].time);
            EXPECT_EQ((end.flags & QZR_SEEK_BEFORE_START) != 0, firstAt == 0);
            const RefFrame& f = ref[firstAt];
            QZR_FrameClock clock = end.clock;
            EXPECT_EQ(QZR_FrameTime(&clock, f.fields, f.packedTime, f.clock, f.rate), f.time);
        }
        EXPECT_EQ((end.flags & QZR_SEEK_SCANNED) != 0, c.disordered);
        // Read on from the point with its clock: the frames get the times a
        // reading from the start gives them.
        if (!audioOnly) {
            QZR_FrameClock clock = pt.clock;
            for (size_t i = want.index; i < ref.size() && i < want.index + 60; ++i) {
                const RefFrame& f = ref[i];
                ASSERT_EQ(QZR_FrameTime(&clock, f.fields, f.packedTime, f.clock, f.rate), f.time)
                    << "frame " << i - want.index << " after the point";
            }
        }
    }
}

Part Minute(int64_t startMs = 400, size_t frames = 1500) {
    return {startMs, frames};
}

Recipe AudioFirst(int format) {
    Recipe r{format, {Minute()}};
    r.audioLead = 300;
    r.keyBytes = 6000;
    return r;
}

Recipe Nested(int format) {
    Recipe r{format, {Minute()}};
    r.nested = true;
    return r;
}

Recipe NoDelimiters(int codec) {
    Recipe r{QZR_FORMAT_SH, {Minute()}, codec};
    r.delimiters = false;
    return r;
}

// Three Sh recordings joined, the middle one of the other codec.
Recipe CodecsJoined(int codec, int middle, bool delimiters = true) {
    Recipe r{QZR_FORMAT_SH, {Minute(), {60400, 1500, SIZE_MAX, 0, middle}, Minute(120400)}, codec};
    r.delimiters = delimiters;
    return r;
}

// Sh with a key frame at every other second's start and the last frames of
// each second too small to reach the end of a video packet: the packet they
// lie in carries the next second.
Recipe SmallFramesAtSecondsEnd(int codec, int64_t startMs) {
    Recipe r{QZR_FORMAT_SH, {Minute(startMs)}, codec, 50};
    // (The first key frame at the first second's start.)
    r.keyPhase = static_cast<size_t>((50 - (1000 - startMs % 1000) % 1000 / 40) % 50);
    r.smallTail = 6;
    return r;
}

// B-frames: rows of `bframes` decoded after the frame shown after them,
// which carries the next second where a second ends inside the row.
Recipe BFrames(int format, int codec, size_t bframes, bool pyramid = false, size_t gop = 25) {
    Recipe r{format, {Minute()}, codec, gop};
    r.bframes = bframes;
    r.pyramid = pyramid;
    return r;
}

Recipe BFramesClockBack(int format) {
    Recipe r = BFrames(format, 264, 2);
    r.parts = {{400, 1500, 1000, 30}};
    return r;
}

SeekCase Cases[] = {
    // (Recordings start inside a second: the first run ends at the next.)
    {"tolv", {QZR_FORMAT_TOLV, {Minute()}}, false, -1, 0, 0},
    {"new", {QZR_FORMAT_NEW, {Minute()}}, false},
    // (Sh: a frame's time is off by one step where two seconds in a row start
    // with a frame too small to reach the end of a video packet.)
    {"sh", {QZR_FORMAT_SH, {Minute()}}, false, -1, 0, 40},
    {"sh_h265", {QZR_FORMAT_SH, {Minute()}, 265}, false, -1, 0, 40},
    {"tolv_starts_at_a_second", {QZR_FORMAT_TOLV, {Minute(0)}}, false, -1, 0, 0},
    {"tolv_starts_a_frame_before_a_second", {QZR_FORMAT_TOLV, {Minute(960)}}, false, -1, 0, 0},
    {"sh_starts_a_frame_into_a_second", {QZR_FORMAT_SH, {Minute(40)}}, false, -1, 0, 40},
    // Off the frames' grid: the first run ends a step before the second.
    {"tolv_starts_off_the_grid", {QZR_FORMAT_TOLV, {Minute(930)}}, false, -1, 0, 39},
    {"sh_small_frames_at_seconds_end", SmallFramesAtSecondsEnd(264, 0), false, -1, 0, 0},
    {"sh_small_frames_starting_mid_second", SmallFramesAtSecondsEnd(264, 400), false, -1, 0, 0},
    {"sh_h265_small_frames_at_seconds_end", SmallFramesAtSecondsEnd(265, 680), false, -1, 0, 0},
    {"new_h265", {QZR_FORMAT_NEW, {Minute()}, 265}, false},
    // A group of pictures longer than a second that does not divide it.
    {"tolv_gop_38", {QZR_FORMAT_TOLV, {Minute()}, 264, 38}, false, -1, 0, 0},
    {"new_gop_38", {QZR_FORMAT_NEW, {Minute()}, 264, 38}, false},
    {"sh_gop_38", {QZR_FORMAT_SH, {Minute()}, 264, 38}, false, -1, 0, 40},
    // A stretch of 20 s with no key frame.
    {"tolv_gop_500", {QZR_FORMAT_TOLV, {Minute()}, 264, 500}, false},
    {"new_gop_500", {QZR_FORMAT_NEW, {Minute()}, 264, 500}, false},
    {"sh_gop_500", {QZR_FORMAT_SH, {Minute()}, 264, 500}, false},
    // Damage: bytes overwritten in the middle.
    {"tolv_damaged", {QZR_FORMAT_TOLV, {Minute()}}, false, 0.5, 3000},
    {"new_damaged", {QZR_FORMAT_NEW, {Minute()}}, false, 0.5, 3000},
    {"sh_damaged", {QZR_FORMAT_SH, {Minute()}}, false, 0.5, 3000},
    // The recorder's clock set back 30 s after 40 s.
    {"tolv_clock_back", {QZR_FORMAT_TOLV, {{400, 1500, 1000, 30}}}, true},
    {"new_clock_back", {QZR_FORMAT_NEW, {{400, 1500, 1000, 30}}}, true},
    {"sh_clock_back", {QZR_FORMAT_SH, {{400, 1500, 1000, 30}}}, true},
    // Two recordings joined, the second's times starting 20 s before the
    // first's end.
    {"tolv_joined", {QZR_FORMAT_TOLV, {Minute(), Minute(40400)}}, true},
    {"new_joined", {QZR_FORMAT_NEW, {Minute(), Minute(40400)}}, true},
    {"sh_joined", {QZR_FORMAT_SH, {Minute(), Minute(40400)}}, true},
    {"sh_joined_mid_packet",
     {QZR_FORMAT_SH, {Minute(), Minute(40400)}, 264, 25, true, true, true},
     true},
    // Two recordings joined, the second wholly earlier (a camera's clock
    // reset between them): its times are found in it, not at the start.
    {"tolv_joined_earlier", {QZR_FORMAT_TOLV, {Minute(600400), Minute()}}, true},
    {"new_joined_earlier", {QZR_FORMAT_NEW, {Minute(600400), Minute()}}, true},
    {"sh_joined_earlier", {QZR_FORMAT_SH, {Minute(600400), Minute()}}, true},
    // Two recordings joined, the second later: times still in order.
    {"tolv_joined_later", {QZR_FORMAT_TOLV, {Minute(), Minute(3600400)}}, false},
    {"sh_joined_later_mid_packet",
     {QZR_FORMAT_SH, {Minute(), Minute(3600400)}, 264, 25, true, true, true},
     false},
    // A walk inside the middle one that goes by the codec of the head must
    // find out.
    {"sh_codecs_joined", CodecsJoined(264, 265), false},
    {"sh_codecs_joined_h265_first", CodecsJoined(265, 264), false},
    // With no delimiters only a key frame's parameter sets tell the codec: a
    // walk inside the middle part meets the other codec's predicted slices
    // first.
    {"sh_codecs_joined_no_delimiters", CodecsJoined(264, 265, false), false},
    {"sh_codecs_joined_h265_first_no_delimiters", CodecsJoined(265, 264, false), false},
    {"sh_no_delimiters", NoDelimiters(264), false, -1, 0, 40},
    {"sh_h265_no_delimiters", NoDelimiters(265), false, -1, 0, 40},
    // Audio first, and a key frame longer than detection looks at.
    {"new_audio_first", AudioFirst(QZR_FORMAT_NEW), false},
    {"sh_audio_first", AudioFirst(QZR_FORMAT_SH), false},
    // Packets hidden in payloads, which a resynchronisation may meet first.
    {"tolv_nested", Nested(QZR_FORMAT_TOLV), false},
    {"new_nested", Nested(QZR_FORMAT_NEW), false},
    {"sh_nested", Nested(QZR_FORMAT_SH), false},
    // B-frames (2 as x264's bframes=2 makes them; 3 and 4 with a pyramid,
    // as x264's and x265's defaults): the times rise in decoding order, a
    // frame or two after its showing.
    {"tolv_bframes", BFrames(QZR_FORMAT_TOLV, 264, 2), false, -1, 0, 80},
    {"tolv_bframes_pyramid", BFrames(QZR_FORMAT_TOLV, 264, 3, true, 50), false, -1, 0, 120},
    {"tolv_h265_bframes_4", BFrames(QZR_FORMAT_TOLV, 265, 4, true, 50), false, -1, 0, 160},
    {"sh_bframes", BFrames(QZR_FORMAT_SH, 264, 2), false, -1, 0, 120},
    {"sh_h265_bframes_pyramid", BFrames(QZR_FORMAT_SH, 265, 3, true, 50), false, -1, 0, 160},
    {"sh_bframes_small_frames",
     [] {
         Recipe r = SmallFramesAtSecondsEnd(264, 400);
         r.bframes = 2;
         return r;
     }(),
     false, -1, 0, 120},
    // (Frames larger than a Sh bisection's last steps: its probes meet the
    // seconds out of order there.)
    {"sh_bframes_large_frames",
     [] {
         Recipe r = BFrames(QZR_FORMAT_SH, 264, 3, true);
         r.frameBytes = 9000;
         return r;
     }(),
     false, -1, 0, 160},
    {"new_bframes", BFrames(QZR_FORMAT_NEW, 264, 2), false},
    {"new_h265_bframes_pyramid", BFrames(QZR_FORMAT_NEW, 265, 4, true, 50), false},
    // ... and the clock set back 30 s: still seen.
    {"tolv_bframes_clock_back", BFramesClockBack(QZR_FORMAT_TOLV), true},
    {"sh_bframes_clock_back", BFramesClockBack(QZR_FORMAT_SH), true},
    // Audio only: sought by the audio's times.
    {"tolv_audio_only", {QZR_FORMAT_TOLV, {Minute()}, 264, 25, false}, false},
    {"tolv_audio_only_joined", {QZR_FORMAT_TOLV, {Minute(), Minute(40400)}, 264, 25, false}, true},
};

INSTANTIATE_TEST_SUITE_P(Seeker, SeekerTable, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qztest

namespace qztest {
namespace {

// ---- what the seeker reads ----

// Five minutes, a key frame every 2 s: a span and each seek read a small
// part of the file, not the file.
TEST(SeekerReads, TheSpanAndASeekReadLittleOfALongRecording) {
    // (Sh also with small frames at the end of every second; TOLV and Sh
    // also with B-frames.)
    const struct {
        int format;
        bool small;
        size_t bframes;
    } kinds[] = {{QZR_FORMAT_TOLV, false, 0}, {QZR_FORMAT_NEW, false, 0},
                 {QZR_FORMAT_SH, false, 0},   {QZR_FORMAT_SH, true, 0},
                 {QZR_FORMAT_TOLV, false, 3}, {QZR_FORMAT_SH, true, 3}};
    for (const auto& kind : kinds) {
        const int format = kind.format;
        const bool small = kind.small;
        SCOPED_TRACE(std::string(QZR_FormatName(format)) + (small ? " small frames" : "") +
                     (kind.bframes > 0 ? " B-frames" : ""));
        Recipe r{format, {{400, 7500}}};
        r.gop = 50;
        r.bframes = kind.bframes;
        r.pyramid = true;
        if (small) {
            r.keyPhase = 35;  // at the second after the first
            r.smallTail = 6;
        }
        Source src;
        src.data = Make(r);
        src.visible = src.data.size();
        Seeker sk(src, format);
        QZR_Span span;
        ASSERT_EQ(QZR_GetSpan(sk.s, &span), QZR_OK);
        EXPECT_NEAR(static_cast<double>(span.duration), 300000, 1000);
        uint64_t before = QZR_SeekerBytesRead(sk.s);
        EXPECT_LT(before, 1u << 20);
        uint64_t most = 0;
        for (int64_t t = span.first + (small ? 600 : 0); t < span.end; t += 15700) {
            QZR_SeekPoint pt;
            ASSERT_EQ(QZR_SeekKey(sk.s, t, &pt), QZR_OK);
            EXPECT_LE(pt.time, t);
            EXPECT_GT(pt.time, t - 2100);
            const uint64_t read = QZR_SeekerBytesRead(sk.s) - before;
            most = std::max(most, read);
            before = QZR_SeekerBytesRead(sk.s);
        }
        EXPECT_LT(most, 2u << 20);
    }
}

// Two minutes of larger frames (about 1.4 Mbit/s), a key frame every 4 s:
// the span and a seek read a few seconds' bytes (a seek: back to a key frame
// up to 4 s before, and the second before that), not the bytes from one key
// frame to the next over and over (New: 7 and 3.6 MB when each packet's head
// was read 8 KiB at a time; Sh, with no access unit delimiters: a walk that
// found frames only from a key frame on).
TEST(SeekerReads, ALongGroupOfPicturesCostsOnlyItsOwnBytes) {
    for (int format : {QZR_FORMAT_TOLV, QZR_FORMAT_NEW, QZR_FORMAT_SH}) {
        SCOPED_TRACE(QZR_FormatName(format));
        Recipe r{format, {{400, 3000}}};
        r.gop = 100;
        r.frameBytes = 6000;
        r.keyBytes = 20000;
        r.delimiters = false;
        Source src;
        src.data = Make(r);
        src.visible = src.data.size();
        const uint64_t perSecond = src.data.size() / 120;
        Seeker sk(src, format);
        QZR_Span span;
        ASSERT_EQ(QZR_GetSpan(sk.s, &span), QZR_OK);
        uint64_t before = QZR_SeekerBytesRead(sk.s);
        EXPECT_LT(before, 8 * perSecond);
        uint64_t most = 0;
        for (int64_t t = span.first + 9000; t < span.end; t += 10300) {
            QZR_SeekPoint pt;
            ASSERT_EQ(QZR_SeekKey(sk.s, t, &pt), QZR_OK);
            EXPECT_LE(pt.time, t);
            EXPECT_GT(pt.time, t - 4100);
            const uint64_t read = QZR_SeekerBytesRead(sk.s) - before;
            most = std::max(most, read);
            before = QZR_SeekerBytesRead(sk.s);
        }
        EXPECT_LT(most, 10 * perSecond);
    }
}

// ---- a recording still being written ----

TEST(SeekerGrowing, TheSpanGrowsWithTheSourceAndASeekNearItsEndWorks) {
    for (int format : {QZR_FORMAT_TOLV, QZR_FORMAT_NEW, QZR_FORMAT_SH}) {
        Source src;
        src.data = Make({format, {Minute()}});
        Seeker sk(src, format);
        // Written up to the middle of a packet, further and further.
        for (size_t written : {src.data.size() / 2 + 333, src.data.size() / 2 + 3456,
                               src.data.size() / 2 + 7001, src.data.size()}) {
            SCOPED_TRACE(std::string(QZR_FormatName(format)) + " written " +
                         std::to_string(written));
            src.visible = written;
            ASSERT_EQ(QZR_SetSourceSize(sk.s, written), QZR_OK);
            const std::vector<RefFrame> ref =
                Reference(Bytes(src.data.begin(), src.data.begin() + written), format, false);
            QZR_Span span;
            ASSERT_EQ(QZR_GetSpan(sk.s, &span), QZR_OK);
            EXPECT_EQ(span.first, ref.front().time);
            EXPECT_EQ(span.last, ref.back().time);
            EXPECT_EQ(span.lastOffset, ref.back().offset);
            QZR_SeekPoint pt;
            ASSERT_EQ(QZR_SeekKey(sk.s, span.last, &pt), QZR_OK);
            const Expected want = ExpectedSeek(ref, span.last);
            EXPECT_EQ(pt.offset, want.key->offset);
            EXPECT_EQ(pt.time, want.key->time);
            EXPECT_EQ(pt.flags & QZR_SEEK_PAST_END, 0u);
        }
    }
}

// ---- errors ----

TEST(SeekerErrors, ReadFailuresAndWhatIsNoStream) {
    Source src;
    src.data = Make({QZR_FORMAT_NEW, {Minute()}});
    src.visible = src.data.size();
    QZR_Span span;
    QZR_SeekPoint pt;
    size_t count = 0;
    {
        src.failFrom = src.data.size() - 1000;  // the tail cannot be read
        Seeker sk(src);
        EXPECT_EQ(QZR_GetSpan(sk.s, &span), QZR_ERR_READ);
        EXPECT_EQ(QZR_SeekKey(sk.s, 0, &pt), QZR_ERR_READ);
        EXPECT_EQ(QZR_IndexKeys(sk.s, nullptr, 0, &count), QZR_ERR_READ);
        src.failFrom = UINT64_MAX;  // and then it can
        EXPECT_EQ(QZR_GetSpan(sk.s, &span), QZR_OK);
    }
    {
        // A size larger than the source: what the reads give is what there is.
        Source shorter = src;
        shorter.visible = src.data.size() / 2;
        QZR_Seeker* s = nullptr;
        ASSERT_EQ(QZR_CreateSeeker(QZR_FORMAT_NEW, QZR_VERSION_NUMBER, &Source::Read, &shorter,
                                   src.data.size(), &s),
                  QZR_OK);
        EXPECT_EQ(QZR_GetSpan(s, &span), QZR_OK);
        EXPECT_NEAR(static_cast<double>(span.duration), 30000, 1500);
        QZR_DestroySeeker(s);
    }
    const struct {
        const char* name;
        Bytes data;
        int status;
    } nothing[] = {
        {"empty", {}, QZR_ERR_NOT_FOUND},
        {"no format", Bytes(5000, 0x77), QZR_ERR_NOT_A_STREAM},
        {"New audio only, which carries no time",
         Make({QZR_FORMAT_NEW, {Minute()}, 264, 25, false}), QZR_ERR_NOT_FOUND},
    };
    for (const auto& c : nothing) {
        SCOPED_TRACE(c.name);
        Source other;
        other.data = c.data;
        other.visible = c.data.size();
        Seeker sk(other);
        EXPECT_EQ(QZR_GetSpan(sk.s, &span), c.status);
        EXPECT_EQ(QZR_SeekKey(sk.s, 0, &pt), c.status);
    }
    {
        // Video with times and no key frame: nothing to start at.
        Source other;
        Coder coder(QZR_FORMAT_TOLV);
        for (int i = 0; i < 10; ++i) {
            const Bytes b = coder.Pack(
                {.subType = QZ_FRAME_PREDICTED, .encodeType = 4, .payload = Counting(100)});
            other.data.insert(other.data.end(), b.begin(), b.end());
        }
        other.visible = other.data.size();
        Seeker sk(other);
        EXPECT_EQ(QZR_GetSpan(sk.s, &span), QZR_OK);
        EXPECT_EQ(QZR_SeekKey(sk.s, span.first, &pt), QZR_ERR_NOT_FOUND);
        EXPECT_EQ(QZR_IndexKeys(sk.s, nullptr, 0, &count), QZR_OK);
        EXPECT_EQ(count, 0u);
    }
}

TEST(SeekerErrors, ArgumentsAndVersions) {
    Source src;
    QZR_Seeker* s = nullptr;
    const QZR_ReadAt read = &Source::Read;
    EXPECT_EQ(QZR_CreateSeeker(QZR_FORMAT_SH, QZR_VERSION_NUMBER, nullptr, &src, 0, &s),
              QZR_ERR_PARAM);
    EXPECT_EQ(QZR_CreateSeeker(QZR_FORMAT_SH, QZR_VERSION_NUMBER, read, &src, 0, nullptr),
              QZR_ERR_PARAM);
    EXPECT_EQ(QZR_CreateSeeker(7, QZR_VERSION_NUMBER, read, &src, 0, &s), QZR_ERR_FORMAT);
    EXPECT_EQ(QZR_CreateSeeker(QZR_FORMAT_SH, 10100, read, &src, 0, &s), QZR_ERR_VERSION);
    EXPECT_EQ(QZR_CreateSeeker(QZR_FORMAT_SH, QZR_VERSION_NUMBER + 100, read, &src, 0, &s),
              QZR_ERR_VERSION);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(QZR_CreateSeeker(QZR_FORMAT_SH, 10200, read, &src, 0, &s), QZR_OK);
    QZR_Span span;
    QZR_SeekPoint pt;
    size_t count;
    EXPECT_EQ(QZR_GetSpan(s, nullptr), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_GetSpan(nullptr, &span), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_SeekKey(s, 0, nullptr), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_SeekKey(nullptr, 0, &pt), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_IndexKeys(s, nullptr, 1, &count), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_IndexKeys(s, &pt, 1, nullptr), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_SetSourceSize(nullptr, 1), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_GetSeekerFormat(nullptr), QZR_FORMAT_AUTO);
    EXPECT_EQ(QZR_SeekerBytesRead(nullptr), 0u);
    EXPECT_EQ(QZR_GetSeekerFormat(s), QZR_FORMAT_SH);
    QZR_DestroySeeker(s);
    QZR_DestroySeeker(nullptr);
}

}  // namespace
}  // namespace qztest
