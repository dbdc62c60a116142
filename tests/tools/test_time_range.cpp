// qzdump's times and the ends of a Sh clip: -ss/-to/-t spelt as ffmpeg
// spells them or as a wall-clock time, the range they resolve to, and the
// last packets of a clip completed with filler and an end of stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dump/clip.h"
#include "dump/time_range.h"
#include "media/sh_stream_end.h"

namespace qztools {
namespace {

// Wall-clock times are read as UTC, whatever the machine's time zone: 2026-03-01 12:00:12 is
// 1772366412000 ms since 1970. The others are plain durations, as 1:00:00.25 is 3600000 + 250. In
// rows that are refused the last two columns go unread.
TEST(TimeArgs, AsFfmpegSpellsThemOrAWallClockTime) {
    const struct {
        const char* text;
        bool allowWall;
        bool ok;
        bool wall;
        int64_t ms;
    } cases[] = {
        {"90", true, true, false, 90000},
        {"90.5", true, true, false, 90500},
        {"0.0401", true, true, false, 40},  // past the millisecond: dropped
        {"1:30", true, true, false, 90000},
        {"75:00", true, true, false, 4500000},  // minutes may run on without hours
        {"1:00:00.25", true, true, false, 3600250},
        {"01:02:03.004", true, true, false, 3723004},
        {"2026-03-01 12:00:12", true, true, true, 1772366412000},
        {"2026-03-01T12:00:12.5", true, true, true, 1772366412500},
        {"2026-03-01 12:00:12", false, false, false, 0},  // not for -t
        {"1:60", true, false, false, 0},
        {"1:60:00", true, false, false, 0},
        {"", true, false, false, 0},
        {"12.", true, false, false, 0},
        {"-5", true, false, false, 0},
        {"5s", true, false, false, 0},
        {"2026-13-01 12:00:00", true, false, false, 0},
        {"2026-03-01 12:00", true, false, false, 0},
    };
    for (const auto& c : cases) {
        const std::optional<TimeArg> t = ParseTimeArg(c.text, c.allowWall);
        ASSERT_EQ(t.has_value(), c.ok) << c.text;
        if (t) {
            EXPECT_EQ(t->wall, c.wall) << c.text;
            EXPECT_EQ(t->ms, c.ms) << c.text;
        }
    }
}

// The arguments are -ss, -to and -t in that order. A relative -to counts from the first frame and
// -t from the start of the range, so 12500 with a length of 4500 ends at 17000.
TEST(TimeArgs, TheRangeResolvesAgainstTheFirstFrame) {
    const int64_t first = 1772366400000;
    auto rel = [](int64_t ms) { return std::optional<TimeArg>(TimeArg{false, ms}); };
    const std::optional<TimeArg> none;
    TimeRange r;
    std::string error;
    ASSERT_TRUE(ResolveRange(rel(12500), none, rel(4500), first, r, error));
    EXPECT_EQ(r.start, first + 12500);
    EXPECT_EQ(r.end, first + 17000);
    ASSERT_TRUE(ResolveRange(none, rel(5000), none, first, r, error));
    // Without -ss the range is open at its beginning and does not start at the first frame's time.
    EXPECT_EQ(r.start, INT64_MIN);
    EXPECT_EQ(r.end, first + 5000);
    ASSERT_TRUE(ResolveRange(none, none, rel(3000), first, r, error));
    EXPECT_EQ(r.end, first + 3000);  // -t alone: from the first frame
    // A wall-clock end is taken as it is; adding the first frame's time would count it twice.
    ASSERT_TRUE(ResolveRange(rel(1000), TimeArg{true, first + 9000}, none, first, r, error));
    EXPECT_EQ(r.end, first + 9000);
    // An end before the start is refused, and so is the empty range of the next line.
    EXPECT_FALSE(ResolveRange(rel(10000), rel(5000), none, first, r, error));
    EXPECT_FALSE(ResolveRange(rel(10000), none, rel(0), first, r, error));
}

// A Sh packet numbered 7 whose payload counts 1, 2, 3, ...
std::vector<uint8_t> Packet() {
    std::vector<uint8_t> p(kShPacketSize);
    const uint8_t head[16] = {0, 0, 1, 0xF2, 0, 0xC8, 0x60, 0x49, 1, 2, 3, 4, 7, 0, 0, 0};
    std::memcpy(p.data(), head, sizeof head);
    for (size_t i = kShHeaderSize; i < p.size(); ++i) {
        // The values run from 1 to 200 and are never 0, so the payload cannot hold a start code by
        // chance and the only stream end to be found is the one the clip code writes.
        p[i] = static_cast<uint8_t>(1 + i % 200);
    }
    return p;
}

// The 1024 payload bytes of one packet must hold the kept bytes and the ending. Keeping 1015
// leaves 9 bytes, which is enough; keeping 1016 leaves 8, and a second packet is needed. Keeping
// none writes no packet at all.
TEST(ShClip, TheLastPacketsKeepTheClipsBytesThenEndTheStream) {
    const struct {
        uint32_t keep;
        size_t bytes;
    } cases[] = {{0, 0}, {1, 1040}, {500, 1040}, {1015, 1040}, {1016, 2080}, {1023, 2080}};
    const std::vector<uint8_t> in = Packet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        // Room for the two packets that are the most written, and one byte more, so that the check
        // for an untouched 0xAA after the output stays in bounds even then.
        std::vector<uint8_t> out(2 * kShPacketSize + 1, 0xAA);
        ASSERT_EQ(ShClipEnd(in.data(), c.keep, qzmedia::VideoCodec::H264, out.data()), c.bytes);
        EXPECT_EQ(out[c.bytes], 0xAA);
        if (c.bytes == 0) {
            continue;
        }
        // The header and the kept bytes as they were.
        EXPECT_EQ(std::memcmp(out.data(), in.data(), kShHeaderSize + c.keep), 0);
        // The video bytes end the stream, the ending right after the kept ones.
        std::vector<uint8_t> video(out.begin() + kShHeaderSize, out.begin() + kShPacketSize);
        if (c.bytes == 2 * kShPacketSize) {
            EXPECT_EQ(std::memcmp(out.data() + kShPacketSize, in.data(), 12), 0);
            EXPECT_EQ(out[kShPacketSize + 12], 8);  // numbered on
            // The payloads are joined without the second header, because the filler and the ending
            // may run across the two packets.
            video.insert(video.end(), out.begin() + kShPacketSize + kShHeaderSize,
                         out.begin() + 2 * kShPacketSize);
        }
        EXPECT_EQ(qzmedia::FindShStreamEnd(qzmedia::VideoCodec::H264, video.data(), video.size()),
                  std::optional<size_t>(c.keep));
    }
}

TEST(ShClip, TheFirstPacketsBytesBeforeTheKeyFrameBecomeFiller) {
    const std::vector<uint8_t> in = Packet();
    std::vector<uint8_t> out(kShPacketSize);
    ShClipStart(in.data(), 300, qzmedia::VideoCodec::H265, out.data());
    EXPECT_EQ(std::memcmp(out.data(), in.data(), kShHeaderSize), 0);
    // A start code, the two-byte NAL header of H.265 filler data (0x4C >> 1 is type 38) and the
    // first 0xFF of the filling.
    const uint8_t filler[] = {0, 0, 1, 0x4C, 0x01, 0xFF};
    EXPECT_EQ(std::memcmp(out.data() + kShHeaderSize, filler, sizeof filler), 0);
    // The last of the 300 replaced bytes is the unit's stop bit, so the filler ends exactly where
    // the key frame's bytes begin.
    EXPECT_EQ(out[kShHeaderSize + 299], 0x80);
    EXPECT_EQ(std::memcmp(out.data() + kShHeaderSize + 300, in.data() + kShHeaderSize + 300,
                          kShPacketSize - kShHeaderSize - 300),
              0);
}

}  // namespace
}  // namespace qztools
