// The splitters qzpack uses: access units of Annex B streams, G.711 and ADTS
// audio frames. Every split must tile its input exactly.
#include <gtest/gtest.h>

#include "pack/media_split.h"
#include "test_util.h"

namespace qztest {
namespace {

using qztools::SplitResult;
using qztools::VideoCodec;

// Expected access units as (size, key) pairs.
struct Unit {
    size_t size;
    bool key;
};

struct AnnexBCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const AnnexBCase& c) { return os << c.name; }
    VideoCodec codec;
    const char* stream;
    std::vector<Unit> units;
};

// H.264 NAL headers: 09 AUD, 67 SPS, 68 PPS, 06 SEI, 65 IDR slice, 41 non-IDR
// slice; a slice byte 88 (top bit set) starts a picture, 08 continues one.
// H.265 NAL headers (2 bytes): 40 01 VPS, 42 01 SPS, 44 01 PPS, 46 01 AUD,
// 26 01 IDR, 02 01 trailing picture; then 80 starts a picture, 01 continues.
const AnnexBCase kAnnexB[] = {
    {"H264ParameterSetsLeadTheKeyFrame",
     VideoCodec::H264,
     "00 00 00 01 67 AA | 00 00 00 01 68 BB | 00 00 01 65 88 11 | 00 00 01 41 88 22 | 00 00 01 41 "
     "88 33",
     {{18, true}, {6, false}, {6, false}}},
    {"H264AccessUnitDelimiters",
     VideoCodec::H264,
     "00 00 00 01 09 10 | 00 00 00 01 65 88 | 00 00 00 01 09 30 | 00 00 00 01 41 88",
     {{12, true}, {12, false}}},
    {"H264SlicesOfOnePicture",
     VideoCodec::H264,
     "00 00 01 65 88 01 | 00 00 01 65 08 02 | 00 00 01 41 88 03 | 00 00 01 41 08 04",
     {{12, true}, {12, false}}},
    {"H264SeiAfterSlicesStartsTheNextUnit",
     VideoCodec::H264,
     "00 00 01 41 88 01 | 00 00 01 06 05 | 00 00 01 41 88 02",
     {{6, false}, {11, false}}},
    {"H264SingleUnit", VideoCodec::H264, "00 00 00 01 65 88 00 00 03 01", {{10, true}}},
    {"H264TrailingZerosStayWithTheirUnit",
     VideoCodec::H264,
     "00 00 01 65 88 00 00 | 00 00 00 01 41 88",
     {{7, true}, {6, false}}},
    {"H265IrapWithParameterSets",
     VideoCodec::H265,
     "00 00 00 01 40 01 0C | 00 00 00 01 42 01 01 | 00 00 00 01 44 01 C1 | 00 00 01 26 01 80 | "
     "00 00 01 02 01 80 | 00 00 01 02 01 01 | 00 00 01 02 01 80",
     {{27, true}, {12, false}, {6, false}}},
    {"H265AccessUnitDelimiters",
     VideoCodec::H265,
     "00 00 01 46 01 10 | 00 00 01 02 01 80 | 00 00 01 46 01 50 | 00 00 01 2A 01 80",
     {{12, false}, {12, true}}},
};

class AnnexB : public testing::TestWithParam<AnnexBCase> {};

TEST_P(AnnexB, SplitsIntoAccessUnits) {
    const AnnexBCase& c = GetParam();
    const Bytes stream = FromHex(c.stream);
    const SplitResult r = qztools::SplitAnnexB(stream.data(), stream.size(), c.codec);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size(), c.units.size());
    size_t offset = 0;
    for (size_t i = 0; i < c.units.size(); ++i) {
        EXPECT_EQ(r.frames[i].offset, offset) << "unit " << i;
        EXPECT_EQ(r.frames[i].size, c.units[i].size) << "unit " << i;
        EXPECT_EQ(r.frames[i].key, c.units[i].key) << "unit " << i;
        offset += r.frames[i].size;
    }
    EXPECT_EQ(offset, stream.size());
}

INSTANTIATE_TEST_SUITE_P(Split, AnnexB, testing::ValuesIn(kAnnexB),
                         [](const auto& info) { return info.param.name; });

TEST(AnnexB, RefusesStreamsThatDoNotStartWithAStartCode) {
    for (const char* hex : {"", "12 34 56 78", "FF 00 00 01 65 88"}) {
        const Bytes stream = FromHex(hex);
        EXPECT_NE(qztools::SplitAnnexB(stream.data(), stream.size(), VideoCodec::H264).error, "")
            << hex;
    }
}

TEST(G711, FixedFramesAndAShortLastOne) {
    const SplitResult r = qztools::SplitG711(350, 160, 8000);
    ASSERT_EQ(r.frames.size(), 3u);
    EXPECT_EQ(r.frames[2].offset, 320u);
    EXPECT_EQ(r.frames[2].size, 30u);
    EXPECT_EQ(r.frames[2].samples, 30u);
    EXPECT_EQ(r.frames[0].sampleRate, 8000u);
    EXPECT_NE(qztools::SplitG711(350, 0, 8000).error, "");
}

// An ADTS header for a frame of `length` bytes at 16000 Hz (index 8).
Bytes AdtsFrame(size_t length) {
    Bytes f(length, 0x5A);
    f[0] = 0xFF;
    f[1] = 0xF1;
    f[2] = 0x60;  // profile 1, rate index 8
    f[3] = static_cast<uint8_t>(0x40 | (length >> 11 & 3));
    f[4] = static_cast<uint8_t>(length >> 3);
    f[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);
    f[6] = 0xFC;
    return f;
}

TEST(Adts, SplitsAtFrameHeaders) {
    Bytes stream = AdtsFrame(100);
    const Bytes second = AdtsFrame(9);
    stream.insert(stream.end(), second.begin(), second.end());
    const SplitResult r = qztools::SplitAdts(stream.data(), stream.size());
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[1].offset, 100u);
    EXPECT_EQ(r.frames[1].size, 9u);
    EXPECT_EQ(r.frames[0].sampleRate, 16000u);
    EXPECT_EQ(r.frames[0].samples, 1024u);
}

TEST(Adts, RefusesBrokenHeaders) {
    const Bytes ok = AdtsFrame(20);
    Bytes badSync = ok;
    badSync[1] = 0x01;
    const Bytes tooLong(ok.begin(), ok.end() - 1);  // the header says 20 bytes, 19 are left
    Bytes badRate = ok;
    badRate[2] = 0x7C;  // rate index 15
    for (const Bytes& b : {badSync, tooLong, badRate, Bytes{}}) {
        EXPECT_NE(qztools::SplitAdts(b.data(), b.size()).error, "") << ToHex(b);
    }
}

}  // namespace
}  // namespace qztest
