/*
 * Builds recordings in memory from a recipe and serves them through a read callback. Make goes
 * part by part: DecodeOrder fixes the order of the frames, Unit fills each with a made-up access
 * unit, TimeOf turns its time into a calendar date, and a Coder packs the result onto the stream.
 * Audio is woven in between on its own clock. One random generator runs through all parts, so an
 * added or dropped draw shifts the sizes and contents that follow. The caller puts the bytes in a
 * Source and must set visible, as reads serve nothing beyond it.
 */
#include "recording.h"

#include <algorithm>
#include <random>

namespace qztest {

int Source::Read(void* opaque, uint64_t offset, void* buffer, size_t size, size_t* got) {
    Source& s = *static_cast<Source*>(opaque);
    *got = 0;
    // Counts the bytes asked for, not those there, so a read that only partly crosses failFrom
    // fails whole. The default, UINT64_MAX, fails none.
    if (offset + size > s.failFrom) {
        return 1;
    }
    // The end of what is written is no error: success with 0 bytes here, a short read below.
    if (offset >= s.visible) {
        return 0;
    }
    const uint64_t n = std::min<uint64_t>(size, s.visible - offset);
    std::memcpy(buffer, s.data.data() + offset, static_cast<size_t>(n));
    *got = static_cast<size_t>(n);
    return 0;
}

// Takes seconds from 0 up, as / and % round towards zero. Years are counted from 1 March, which
// puts the leap day last. For kBase, days is 20513 and rest 43200; z is 739981, era 5, doe 9496,
// yoe 26 and doy 0, which gives 2026-03-01 12:00:00.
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
    // January and February close the March-based year, so they belong to the next calendar year.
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

// The size is that of the slice's body alone: an H.264 key unit with a delimiter is 35 bytes
// longer, a predicted one 11.
Bytes Unit(int codec, bool key, size_t size, uint32_t seed, bool delimiter) {
    std::mt19937 rng(seed);
    auto nal = [&](Bytes& out, std::initializer_list<uint8_t> head, size_t body, bool four) {
        if (four) {
            out.push_back(0);
        }
        // (Byte by byte: inserting the lists trips a false -Warray-bounds of
        // mingw's g++ 12 at -O3.)
        for (uint8_t b : {uint8_t{0}, uint8_t{0}, uint8_t{1}}) {
            out.push_back(b);
        }
        for (uint8_t b : head) {
            out.push_back(b);
        }
        for (size_t i = 0; i < body; ++i) {
            // Gives 0x10 to 0xEF, so no body can hold a start code by chance.
            out.push_back(static_cast<uint8_t>(0x10 + rng() % 0xE0));
        }
    };
    Bytes u;
    if (codec == 264) {
        if (delimiter) {
            nal(u, {0x09, static_cast<uint8_t>(key ? 0x10 : 0x30)}, 0, true);
        }
        if (key) {
            nal(u, {0x67, 0x42, 0x80, 0x1E}, 8, true);
            nal(u, {0x68, 0xCE, 0x38, 0x80}, 0, true);
            nal(u, {0x65, 0x88}, size, false);
        } else {
            nal(u, {0x41, 0x9A}, size, false);
        }
    } else {
        if (delimiter) {
            nal(u, {0x46, 0x01, static_cast<uint8_t>(key ? 0x10 : 0x30)}, 0, true);
        }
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

namespace {

// A complete packet of the format, a key frame an hour after kBase (Sh: one
// video packet), to hide in a payload.
Bytes Stowaway(int format) {
    Coder coder(format);
    Frame f{.encodeType = 4, .rate = 25, .width = 704, .height = 576};
    // An Sh video packet takes 1040 bytes of stream, so its unit has to be longer to fill one.
    f.payload = Unit(264, true, format == QZR_FORMAT_SH ? 1100 : 300, 99);
    f.time = TimeOf(kBase + 3600);
    return coder.Pack(f);
}

// The frames shown at 0..n-1 in the order they are decoded: each row of up
// to r.bframes frames between two others after the frame that follows it,
// rows never reaching past a key frame.
std::vector<size_t> DecodeOrder(const Recipe& r, size_t n) {
    std::vector<size_t> order;
    size_t i = 0;
    while (i < n) {
        // Frame 0 stands alone even when keyPhase makes it a predicted frame.
        if (i == 0 || (i + r.keyPhase) % r.gop == 0) {
            order.push_back(i++);
            continue;
        }
        // A row and its anchor, the frame after it: [i, end).
        size_t end = i + 1;
        while (end < n && end < i + r.bframes + 1 && (end + r.keyPhase) % r.gop != 0) {
            ++end;
        }
        const size_t anchor = end - 1;
        // With six frames, bframes 3 and no other key frame, the order is 0 4 1 2 3 5, or 0 4 2 1
        // 3 5 with pyramid. With bframes 0 each frame is its own anchor and the order is plain.
        order.push_back(anchor);
        const bool pyramid = r.pyramid && anchor - i >= 3;
        const size_t middle = i + (anchor - i) / 2;
        if (pyramid) {
            order.push_back(middle);
        }
        for (size_t k = i; k < anchor; ++k) {
            if (!pyramid || k != middle) {
                order.push_back(k);
            }
        }
        i = end;
    }
    return order;
}

}  // namespace

Bytes Make(const Recipe& r, uint32_t seed) {
    std::mt19937 rng(seed);
    const Bytes stowaway = r.nested ? Stowaway(r.format) : Bytes{};
    // A payload with the stowaway inside, bytes after it.
    auto nest = [&](Bytes& payload, size_t n) {
        // Takes the 4th, 11th, 18th and so on; the counters run on across parts. The filler keeps
        // the hidden packet from ending where its carrier's payload does.
        if (r.nested && n % 7 == 3) {
            payload.insert(payload.end(), stowaway.begin(), stowaway.end());
            payload.insert(payload.end(), 40, 0x55);
        }
    };
    Bytes stream;
    size_t audioCount = 0, predictedCount = 0;
    for (size_t part = 0; part < r.parts.size(); ++part) {
        const Part& p = r.parts[part];
        const int codec = p.codec != 0 ? p.codec : r.codec;
        Coder coder(r.format);
        auto add = [&](const Frame& f) {
            const Bytes b = coder.Pack(f);
            stream.insert(stream.end(), b.begin(), b.end());
        };
        int64_t back = 0;
        int64_t nextAudio = p.startMs - r.audioLead;
        const size_t frames = r.video ? p.frames : 0;
        // Uses p.frames even without video, so an audio-only part of 100 frames still lasts 4000
        // ms.
        const int64_t endMs = p.startMs + static_cast<int64_t>(p.frames) * 40;
        const std::vector<size_t> order = DecodeOrder(r, frames);
        // The extra turn, n == frames, writes the audio left up to the part's end; without video
        // it is the only turn.
        for (size_t n = 0; n <= frames; ++n) {
            // (Audio goes by the frames' decoding, a frame's time by its showing.)
            const int64_t decodedAt = p.startMs + static_cast<int64_t>(n) * 40;
            const size_t i = n < frames ? order[n] : n;
            const int64_t at = p.startMs + static_cast<int64_t>(i) * 40;
            // Counted in decoding order, and set before the audio below, so audio written in this
            // turn already has the clock set back.
            if (n >= p.stepAt) {
                back = p.stepBack;
            }
            // Audio up to this frame (or to the end with no video).
            const int64_t until = r.video ? decodedAt : endMs;
            while (r.audio && nextAudio < until) {
                Frame a{.media = QZ_MEDIA_AUDIO,
                        .encodeType = 14,
                        .sampleRate = 8000,
                        .payload = Counting(64 + rng() % 200, 1)};
                if (r.format != QZR_FORMAT_TOLV) {
                    nest(a.payload, audioCount++);
                }
                a.time = TimeOf(kBase + nextAudio / 1000 - back);
                add(a);
                nextAudio += r.video ? 80 : 64;
            }
            if (n == frames) {
                break;
            }
            const bool key = (i + r.keyPhase) % r.gop == 0;
            // True when smallTail frames further on is another second: with 2 and a start at 0,
            // the frames at 920 and 960 ms are small, the one at 880 is not.
            const bool small = r.smallTail > 0 &&
                               (at + static_cast<int64_t>(r.smallTail) * 40) / 1000 != at / 1000;
            Frame f{.subType = key ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED,
                    .encodeType = static_cast<uint32_t>(codec == 265 ? 2 : 4),
                    .seq = static_cast<uint32_t>(i),
                    .rate = 25,
                    .width = 704,
                    .height = 576,
                    .payload = Unit(codec, key,
                                    key     ? r.keyBytes + rng() % r.keyBytes
                                    : small ? 40 + rng() % 40
                                            : r.frameBytes + rng() % 1300,
                                    static_cast<uint32_t>(rng()), r.delimiters)};
            if (!key && r.format == QZR_FORMAT_TOLV) {
                nest(f.payload, predictedCount++);
            }
            // Only whole seconds are kept: from a start at 400 ms, frames 0 to 14 share one time
            // and frame 15 begins the next.
            f.time = TimeOf(kBase + at / 1000 - back);
            add(f);
        }
        // Applies at every join, so three parts are cut twice; the last part keeps its end.
        if (r.cutAtJoin && part + 1 < r.parts.size()) {
            stream.resize(stream.size() - 520);  // half the last video packet
        }
    }
    return stream;
}

}  // namespace qztest
