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

namespace qztest {
namespace {

// ---- the source: bytes in memory, of which `visible` are written so far ----

struct Source {
    Bytes data;
    uint64_t visible = 0;
    uint64_t failFrom = UINT64_MAX;  // reads reaching this offset fail

    static int Read(void* opaque, uint64_t offset, void* buffer, size_t size, size_t* got) {
        Source& s = *static_cast<Source*>(opaque);
        *got = 0;
        if (offset + size > s.failFrom) {
            return 1;
        }
        if (offset >= s.visible) {
            return 0;
        }
        const uint64_t n = std::min<uint64_t>(size, s.visible - offset);
        std::memcpy(buffer, s.data.data() + offset, static_cast<size_t>(n));
        *got = static_cast<size_t>(n);
        return 0;
    }
};

// ---- recordings ----

// The civil date and time of seconds since 1970.
Time TimeOf(int64_t seconds) {
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    Time t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(rest / 3600);
    t.minute = static_cast<uint16_t>(rest / 60 % 60);
    t.second = static_cast<uint16_t>(rest % 60);
    return t;
}

// 2026-03-01 12:00:00, as QZR_PackedSeconds counts.
constexpr int64_t kBase = 1772366400;

// One recorder's run: `frames` video frames at the rate from a wall-clock
// start (milliseconds; its fraction puts the first frame inside a second),
// with the wall clock set back by `stepBack` seconds after `stepAt` frames.
struct Part {
    int64_t startMs;
    size_t frames;
    size_t stepAt = SIZE_MAX;
    int64_t stepBack = 0;
};

struct Recipe {
    int format;
    std::vector<Part> parts;  // each from a fresh coder, joined
    int codec = 264;          // 264 or 265
    size_t gop = 25;          // frames from a key frame to the next
    bool video = true;
    bool audio = true;  // audio packets between the frames (every 64 ms with no video)
    // Sh: the first part's last video packet is cut in half where the next
    // part joins it (a recording cut off mid-packet).
    bool cutAtJoin = false;
};

// Annex B access units whose bytes are never 0 outside their start codes; a
// key frame's delimiter says I (10), a predicted one's P (30).
Bytes Unit(int codec, bool key, size_t size, std::mt19937& rng) {
    auto nal = [&](Bytes& out, std::initializer_list<uint8_t> head, size_t body, bool four) {
        if (four) {
            out.push_back(0);
        }
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), head);
        for (size_t i = 0; i < body; ++i) {
            out.push_back(static_cast<uint8_t>(0x10 + rng() % 0xE0));
        }
    };
    Bytes u;
    if (codec == 264) {
        nal(u, {0x09, static_cast<uint8_t>(key ? 0x10 : 0x30)}, 0, true);
        if (key) {
            nal(u, {0x67, 0x42, 0x80, 0x1E}, 8, true);
            nal(u, {0x68, 0xCE, 0x38, 0x80}, 0, true);
            nal(u, {0x65, 0x88}, size, false);
        } else {
            nal(u, {0x41, 0x9A}, size, false);
        }
    } else {
        nal(u, {0x46, 0x01, static_cast<uint8_t>(key ? 0x10 : 0x30)}, 0, true);
        if (key) {
            nal(u, {0x40, 0x01, 0x0C}, 20, true);
            nal(u, {0x42, 0x01, 0x01}, 30, true);
            nal(u, {0x44, 0x01, 0xC1}, 4, true);
            nal(u, {0x26, 0x01, 0xAF}, size, false);  // IDR_W_RADL, first slice
        } else {
            nal(u, {0x02, 0x01, 0xD0}, size, false);  // TRAIL_R, first slice
        }
    }
    return u;
}

Bytes Make(const Recipe& r, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    Bytes stream;
    for (size_t part = 0; part < r.parts.size(); ++part) {
        const Part& p = r.parts[part];
        Coder coder(r.format);
        auto add = [&](const Frame& f) {
            const Bytes b = coder.Pack(f);
            stream.insert(stream.end(), b.begin(), b.end());
        };
        int64_t back = 0;
        int64_t nextAudio = p.startMs;
        const size_t frames = r.video ? p.frames : 0;
        const int64_t endMs = p.startMs + static_cast<int64_t>(p.frames) * 40;
        for (size_t i = 0; i <= frames; ++i) {
            const int64_t at = p.startMs + static_cast<int64_t>(i) * 40;
            if (i >= p.stepAt) {
                back = p.stepBack;
            }
            // Audio up to this frame (or to the end with no video).
            const int64_t until = r.video ? at : endMs;
            while (r.audio && nextAudio < until) {
                Frame a{.media = QZ_MEDIA_AUDIO,
                        .encodeType = 14,
                        .sampleRate = 8000,
                        .payload = Counting(64 + rng() % 200, 1)};
                a.time = TimeOf(kBase + nextAudio / 1000 - back);
                add(a);
                nextAudio += r.video ? 80 : 64;
            }
            if (i == frames) {
                break;
            }
            const bool key = i % r.gop == 0;
            Frame f{
                .subType = key ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED,
                .encodeType = static_cast<uint32_t>(r.codec == 265 ? 2 : 4),
                .seq = static_cast<uint32_t>(i),
                .rate = 25,
                .width = 704,
                .height = 576,
                .payload = Unit(r.codec, key, key ? 3000 + rng() % 3000 : 200 + rng() % 1300, rng)};
            f.time = TimeOf(kBase + at / 1000 - back);
            add(f);
        }
        if (r.cutAtJoin && part + 1 < r.parts.size()) {
            stream.resize(stream.size() - 520);  // half the last video packet
        }
    }
    return stream;
}

// ---- the reference: every frame, timed by a reading from the start ----

struct RefFrame {
    uint64_t offset;
    uint32_t skip;
    bool key;
    int64_t time;
    uint32_t fields, packedTime, clock, rate;  // what the rule takes
};

std::vector<RefFrame> Reference(const Bytes& stream, int format, bool audioOnly) {
    const Reading reading = ReadWhole(format, stream);
    std::vector<RefFrame> out;
    QZR_FrameClock clock{};
    auto add = [&](uint64_t offset, uint32_t skip, bool key, uint32_t fields, uint32_t packed,
                   uint32_t videoClock, uint32_t rate) {
        const int64_t t = QZR_FrameTime(&clock, fields, packed, videoClock, rate);
        if (t != QZR_NO_TIME) {
            out.push_back({offset, skip, key, t, fields, packed, videoClock, rate});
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
    auto flush = [&]() {
        const uint8_t aud = 0;
        (void)aud;
        for (size_t i = 0; i + 6 < video.size(); ++i) {
            const uint8_t* v = video.data() + i;
            if (v[0] != 0 || v[1] != 0 || v[2] != 0 || v[3] != 1) {
                continue;
            }
            const bool avc = v[4] == 0x09;
            const bool hevc = v[4] == 0x46 && v[5] == 0x01;
            if (!avc && !hevc) {
                continue;
            }
            const bool key = v[avc ? 5 : 6] == 0x10;
            // Its slice's header must have arrived: the library meets the
            // unit there.
            bool slice = false;
            for (size_t j = i + 4; j + 5 < video.size() && !slice; ++j) {
                const uint8_t* s = video.data() + j;
                if (s[0] == 0 && s[1] == 0 && s[2] == 1) {
                    slice = avc ? (s[3] == 0x65 || s[3] == 0x41) : (s[3] == 0x26 || s[3] == 0x02);
                    if (!slice && (s[3] == 0x09 || s[3] == 0x46)) {
                        break;
                    }
                }
            }
            if (!slice) {
                continue;
            }
            const Held& c = chunks[i / 1024];
            add(c.offset, static_cast<uint32_t>(i % 1024), key, c.packet.fields,
                c.packet.packedTime, 0, c.packet.frameRate);
        }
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
    return out;
}

// The seek by the reference: the last key frame before the first frame past
// the time, or the first key frame.
struct Expected {
    const RefFrame* key;
    size_t index;
    bool beforeStart;
};
Expected ExpectedSeek(const std::vector<RefFrame>& ref, int64_t time) {
    std::optional<size_t> best;
    for (size_t i = 0; i < ref.size() && ref[i].time <= time; ++i) {
        if (ref[i].key) {
            best = i;
        }
    }
    if (best) {
        return {&ref[*best], *best, false};
    }
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ref[i].key) {
            return {&ref[i], i, true};
        }
    }
    return {nullptr, 0, true};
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
    const std::vector<RefFrame> ref = Reference(src.data, c.recipe.format, audioOnly);
    ASSERT_GT(ref.size(), 10u);
    Seeker sk(src);
    ASSERT_NE(sk.s, nullptr);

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
    if (span.last < span.first) {
        EXPECT_EQ(span.flags & QZR_SPAN_STEPS_BACK, QZR_SPAN_STEPS_BACK);
    } else {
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

    // Seeks every 0.37 s from 3 s before the start to 3 s past the end (of
    // the larger of first and last, for joins).
    const int64_t lowest = std::min(span.first, span.last) - 3000;
    const int64_t highest = std::max(span.first, span.end) + 3000;
    for (int64_t t = lowest; t <= highest; t += 370) {
        SCOPED_TRACE("seek to " + Hms(t));
        QZR_SeekPoint pt;
        ASSERT_EQ(QZR_SeekKey(sk.s, t, &pt), QZR_OK);
        const Expected want = ExpectedSeek(ref, t);
        ASSERT_NE(want.key, nullptr);
        EXPECT_EQ(pt.offset, want.key->offset);
        EXPECT_EQ(pt.skip, want.key->skip);
        EXPECT_EQ(pt.time, want.key->time) << Hms(pt.time) << " want " << Hms(want.key->time);
        EXPECT_EQ((pt.flags & QZR_SEEK_BEFORE_START) != 0, want.beforeStart);
        EXPECT_EQ((pt.flags & QZR_SEEK_PAST_END) != 0, t >= span.end);
        EXPECT_EQ((pt.flags & QZR_SEEK_SCANNED) != 0, c.disordered);
        EXPECT_EQ((pt.flags & QZR_SEEK_AUDIO) != 0, audioOnly);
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

SeekCase Cases[] = {
    {"tolv", {QZR_FORMAT_TOLV, {Minute()}}, false},
    {"new", {QZR_FORMAT_NEW, {Minute()}}, false},
    {"sh", {QZR_FORMAT_SH, {Minute()}}, false},
    {"sh_h265", {QZR_FORMAT_SH, {Minute()}, 265}, false},
    {"new_h265", {QZR_FORMAT_NEW, {Minute()}, 265}, false},
    // A group of pictures longer than a second that does not divide it.
    {"tolv_gop_38", {QZR_FORMAT_TOLV, {Minute()}, 264, 38}, false},
    {"new_gop_38", {QZR_FORMAT_NEW, {Minute()}, 264, 38}, false},
    {"sh_gop_38", {QZR_FORMAT_SH, {Minute()}, 264, 38}, false},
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
    // Two recordings joined, the second later: times still in order.
    {"tolv_joined_later", {QZR_FORMAT_TOLV, {Minute(), Minute(3600400)}}, false},
    {"sh_joined_later_mid_packet",
     {QZR_FORMAT_SH, {Minute(), Minute(3600400)}, 264, 25, true, true, true},
     false},
    // Audio only: sought by the audio's times.
    {"tolv_audio_only", {QZR_FORMAT_TOLV, {Minute()}, 264, 25, false}, false},
    {"tolv_audio_only_joined", {QZR_FORMAT_TOLV, {Minute(), Minute(40400)}, 264, 25, false}, true},
};

INSTANTIATE_TEST_SUITE_P(Seeker, SeekerTable, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qztest
