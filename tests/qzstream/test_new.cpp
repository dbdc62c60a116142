// New packets through the exports: golden packets and refusals.
#include <gtest/gtest.h>

#include "test_util.h"

namespace qztest {
namespace {

// The expected bytes show three layouts. A key packet has a 16-byte header with a 32-bit length at
// offset 12, a predicted one has 8 bytes with the 32-bit length at offset 4, and audio has 8 bytes
// with a 16-bit length at offset 6. Lengths are little-endian.
struct NewCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const NewCase& c) { return os << c.name; }
    Frame in;
    const char* packet;  // expected bytes: header | payload
};

const Bytes kAbcde = FromHex("41 42 43 44 45");
const Bytes kThree = FromHex("01 02 03");

// subType stays at Frame's default, which packs as a key frame. With rate 25 and videoAttr 3, byte
// 5 is 25 + (3 << 5) = 0x79. The two size bytes count units of 8 pixels, so 704 gives 0x58 and 576
// gives 0x48.
Frame Key(uint32_t encodeType) {
    return {.encodeType = encodeType,
            .videoAttr = 3,
            .rate = 25,
            .width = 704,
            .height = 576,
            .payload = kAbcde};
}
// The sample rate reaches the packet as a code in byte 5: 8000 gives 02 and 44100 gives 08. A rate
// without a code, such as 12345, gives FF and is not refused.
Frame Sound(uint32_t encodeType, uint16_t sampleRate) {
    return {.media = QZ_MEDIA_AUDIO,
            .encodeType = encodeType,
            .sampleRate = sampleRate,
            .payload = kThree};
}

// Key fields that overflow wrap and are not refused: rate 40 leaves 40 - 32 = 8, and width 2048
// gives 2048 / 8 = 256, stored as 00. Audio codes are matched at full width: 263 is 0x107, with a
// low byte of 7, yet it packs as 00 and not as 07.
const NewCase kCases[] = {
    {"KeyCode2", Key(2), "00 00 01 FD 01 79 58 48 B8 6C 4C 36 05 00 00 00 | 41 42 43 44 45"},
    {"KeyCode1", Key(1), "00 00 01 FB 00 79 58 48 B8 6C 4C 36 05 00 00 00 | 41 42 43 44 45"},
    {"KeyCode4", Key(4), "00 00 01 FD 00 79 58 48 B8 6C 4C 36 05 00 00 00 | 41 42 43 44 45"},
    {"PredictedCode1",
     {.subType = 1, .encodeType = 1, .payload = FromHex("10 11")},
     "00 00 01 FA 02 00 00 00 | 10 11"},
    {"PredictedCode2",
     {.subType = 1, .encodeType = 2, .payload = FromHex("10 11")},
     "00 00 01 FC 02 00 00 00 | 10 11"},
    {"PredictedCode4",
     {.subType = 1, .encodeType = 4, .payload = FromHex("10 11")},
     "00 00 01 FC 02 00 00 00 | 10 11"},
    // Every other frame kind is packed as predicted, as the TOLV coder does.
    {"FrameKindTwoIsPredicted",
     {.subType = 2, .encodeType = 1, .payload = FromHex("10 11")},
     "00 00 01 FA 02 00 00 00 | 10 11"},
    {"FrameKindAllOnesIsPredicted",
     {.subType = 0xFFFFFFFF, .encodeType = 4, .payload = FromHex("10 11")},
     "00 00 01 FC 02 00 00 00 | 10 11"},
    {"RateKeepsFiveBits",
     {.encodeType = 4, .rate = 40, .width = 352, .height = 288, .payload = FromHex("AA")},
     "00 00 01 FD 00 08 2C 24 B8 6C 4C 36 01 00 00 00 | AA"},
    {"RateZeroStaysZeroWhateverTheWidth",
     {.encodeType = 4, .rate = 0, .width = 1920, .height = 1080, .payload = FromHex("AA")},
     "00 00 01 FD 00 00 F0 87 B8 6C 4C 36 01 00 00 00 | AA"},
    {"SizeBytesKeepTheirLowEightBits",
     {.encodeType = 4,
      .videoAttr = 0xF9,
      .rate = 0xFF,
      .width = 2048,
      .height = 4095,
      .payload = FromHex("AA")},
     "00 00 01 FD 00 3F 00 FF B8 6C 4C 36 01 00 00 00 | AA"},
    {"KeyWithoutPayload",
     {.encodeType = 4, .rate = 25},
     "00 00 01 FD 00 19 00 00 B8 6C 4C 36 00 00 00 00"},
    {"PredictedWithoutPayload", {.subType = 1, .encodeType = 1}, "00 00 01 FA 00 00 00 00"},
    {"Audio", Sound(7, 44100), "00 00 01 F0 07 08 03 00 | 01 02 03"},
    {"AudioRateWithoutCode", Sound(7, 12345), "00 00 01 F0 07 FF 03 00 | 01 02 03"},
    {"AudioCode8", Sound(8, 8000), "00 00 01 F0 08 02 03 00 | 01 02 03"},
    {"AudioCode9", Sound(9, 8000), "00 00 01 F0 09 02 03 00 | 01 02 03"},
    {"AudioCode10IsZero", Sound(10, 8000), "00 00 01 F0 00 02 03 00 | 01 02 03"},
    {"AudioCode11", Sound(11, 8000), "00 00 01 F0 0B 02 03 00 | 01 02 03"},
    {"AudioCode13", Sound(13, 8000), "00 00 01 F0 0D 02 03 00 | 01 02 03"},
    {"AudioCode14", Sound(14, 48000), "00 00 01 F0 0E 09 03 00 | 01 02 03"},
    {"AudioCode26Is23", Sound(26, 16000), "00 00 01 F0 17 04 03 00 | 01 02 03"},
    {"AudioCode263IsZero", Sound(263, 8000), "00 00 01 F0 00 02 03 00 | 01 02 03"},
    {"AudioWithoutPayload",
     {.media = QZ_MEDIA_AUDIO, .encodeType = 7, .sampleRate = 8000},
     "00 00 01 F0 07 02 00 00"},
};

class NewGolden : public testing::TestWithParam<NewCase> {};

TEST_P(NewGolden, PacketIsExact) {
    // Each row gets a coder of its own, so no expected packet depends on the rows before it.
    Coder(QZ_STREAM_NEW).ExpectPacket(GetParam().in, GetParam().packet);
}

// GoogleTest builds the test name from this string, so a row's name must be unique in its table
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(New, NewGolden, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(NewAudio, LongestAudioFillsTheLengthField) {
    Coder coder(QZ_STREAM_NEW);
    Frame f = Sound(7, 8000);
    f.payload = Counting(65535);
    const Bytes packet = coder.Pack(f);
    // 65535 payload bytes and the 8-byte header. The size is asserted first because the checks
    // below read from the packet.
    ASSERT_EQ(packet.size(), 65543u);
    EXPECT_EQ(ToHex(packet.data(), 8), "00 00 01 F0 07 02 FF FF");
    EXPECT_TRUE(std::equal(f.payload.begin(), f.payload.end(), packet.begin() + 8));
}

TEST(NewVideo, LargestInputIsWhole) {
    Coder coder(QZ_STREAM_NEW);
    Frame f = Key(4);
    f.payload = Counting(QZ_MAX_INPUT_LEN);
    const Bytes packet = coder.Pack(f);
    ASSERT_EQ(packet.size(), QZ_MAX_INPUT_LEN + 16u);
    // Read little-endian this is 0x000E0FFF = 921599, the value of QZ_MAX_INPUT_LEN, so the length
    // needs more than 16 bits here.
    EXPECT_EQ(ToHex(packet.data() + 12, 4), "FF 0F 0E 00");
    EXPECT_TRUE(std::equal(f.payload.begin(), f.payload.end(), packet.begin() + 16));
}

// Frames the format cannot describe are refused without writing a byte.
struct NewRefusal {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const NewRefusal& c) { return os << c.name; }
    Frame in;
    bool nullWithLength;  // pInData null while nInLen stays the payload's length
};

// The refused codes are neighbours of the accepted 1, 2 and 4, and 0x104 would pass as 4 if only
// its low byte were checked. In a 16-bit length field 65536 would read as 0 and 70000 as 4464. The
// null rows use frames that are otherwise acceptable, so the missing payload is the only ground
// for refusal.
const NewRefusal kRefusals[] = {
    {"KeyCode0", Key(0), false},
    {"KeyCode3", Key(3), false},
    {"KeyCode5", Key(5), false},
    {"PredictedCode3", {.subType = 1, .encodeType = 3, .payload = kAbcde}, false},
    {"Code260IsNot4", Key(0x104), false},
    {"AudioLongerThanLengthField",
     {.media = QZ_MEDIA_AUDIO, .encodeType = 7, .payload = Counting(65536)},
     false},
    {"AudioOf70000", {.media = QZ_MEDIA_AUDIO, .encodeType = 7, .payload = Counting(70000)}, false},
    {"KeyNullPayload", Key(4), true},
    {"PredictedNullPayload", {.subType = 1, .encodeType = 4, .payload = kAbcde}, true},
    {"AudioNullPayload", Sound(7, 8000), true},
};

class NewRefused : public testing::TestWithParam<NewRefusal> {};

TEST_P(NewRefused, WritesNothing) {
    ExpectRefusedUntouched(QZ_STREAM_NEW, GetParam().in, GetParam().nullWithLength);
}

INSTANTIATE_TEST_SUITE_P(New, NewRefused, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qztest
