// TOLV packets through the exports: golden packets, the clock and its rate,
// refusals.
#include <gtest/gtest.h>

#include <vector>

#include "test_util.h"

namespace qztest {
namespace {

// One call on a coder and the packet it must produce.
struct Step {
    Frame in;
    // The bars only mark the borders between the parts. Both length fields, in the header and the
    // trailer, count the whole packet: 24 + 8 + 5 + 8 = 45 = 0x2D in the first case.
    const char* packet;  // expected bytes: header | extension | payload | trailer
};

struct GoldenCase {
    // Ends up in the generated test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const GoldenCase& c) { return os << c.name; }
    std::vector<Step> steps;  // fed in order to one fresh coder
};

// Has to stay above the table: objects at namespace scope are constructed in order of definition
// within a file, and the table copies this one while it is built.
const Bytes kAbcde = FromHex("41 42 43 44 45");

// Header byte 22 is the length of the extension: 8 for key and picture frames, 4 for audio, 0 for
// predicted frames. Byte 23 is the low byte of the sum of the 23 bytes before it; in the first
// packet they add up to 0x537, hence 37. Width and height are stored divided by 8, so 704 x 576
// becomes 58 48. The extension's last video byte is the rate as the host gave it, 0x19 = 25, even
// where the width makes the clock run at 50.
const GoldenCase kGoldenCases[] = {
    {"KeyThenPredicted",
     {
         // 704 wide: the clock's rate becomes 50, so the first step is 20 ms.
         {{.encodeType = 4, .seq = 7, .rate = 25, .width = 704, .height = 576, .payload = kAbcde},
          "54 4F 4C 56 FD 00 00 FF 07 00 00 00 2D 00 00 00 B8 6C 4C 36 14 00 08 37"
          "| 80 02 58 48 81 00 08 19 | 41 42 43 44 45 | 74 6F 6C 76 2D 00 00 00"},
         // Predicted frames keep the rate: 40 ms.
         {{.subType = 1, .encodeType = 4, .seq = 8, .payload = FromHex("10 11")},
          "54 4F 4C 56 FC 01 00 FF 08 00 00 00 22 00 00 00 B8 6C 4C 36 28 00 00 39"
          "| 10 11 | 74 6F 6C 76 22 00 00 00"},
     }},
    // Encoding code 3 makes a picture frame whatever the frame kind says.
    {"PictureFrameRateZeroUsesDefaultWhateverTheWidth",
     {{{.subType = 1,
        .encodeType = 3,
        .seq = 1,
        .videoAttr = 1,
        .rate = 0,
        .width = 1920,
        .height = 1080,
        .payload = FromHex("AA")},
       "54 4F 4C 56 FB 01 00 FF 01 00 00 00 29 00 00 00 B8 6C 4C 36 28 00 08 40"
       "| 80 01 F0 87 81 00 05 00 | AA | 74 6F 6C 76 29 00 00 00"}}},
    {"SubTypeTwoIsPredicted",
     {{{.subType = 2, .encodeType = 4, .payload = FromHex("AA")},
       "54 4F 4C 56 FC 02 00 FF 00 00 00 00 21 00 00 00 B8 6C 4C 36 28 00 00 31"
       "| AA | 74 6F 6C 76 21 00 00 00"}}},
    {"SubTypeKeepsItsLowByte",
     {{{.subType = 0x1234, .encodeType = 4, .payload = FromHex("AA")},
       "54 4F 4C 56 FC 34 00 FF 00 00 00 00 21 00 00 00 B8 6C 4C 36 28 00 00 63"
       "| AA | 74 6F 6C 76 21 00 00 00"}}},
    {"KeyFrameAttributeThreeAndOtherEncodingCode",
     {{{.encodeType = 2,
        .videoAttr = 3,
        .rate = 30,
        .width = 352,
        .height = 288,
        .payload = FromHex("AA")},
       "54 4F 4C 56 FD 00 00 FF 00 00 00 00 29 00 00 00 B8 6C 4C 36 21 00 08 39"
       "| 80 03 2C 24 81 00 02 1E | AA | 74 6F 6C 76 29 00 00 00"}}},
    {"EncodingCodeKeepsItsLowByte",
     {{{.encodeType = 0x1FF, .rate = 25, .width = 352, .height = 288, .payload = FromHex("AA")},
       "54 4F 4C 56 FD 00 00 FF 00 00 00 00 29 00 00 00 B8 6C 4C 36 28 00 08 40"
       "| 80 02 2C 24 81 00 FF 19 | AA | 74 6F 6C 76 29 00 00 00"}}},
    {"Audio",
     {{{.media = QZ_MEDIA_AUDIO,
        .encodeType = 14,
        .seq = 3,
        .sampleRate = 8000,
        .audioAttr = 0x10,
        .payload = FromHex("01 02 03")},
       "54 4F 4C 56 F0 00 FF FF 03 00 00 00 27 00 00 00 B8 6C 4C 36 00 00 04 07"
       "| 83 10 0E 02 | 01 02 03 | 74 6F 6C 76 27 00 00 00"}}},
    {"AudioRateWithoutCodeWritesZero",
     {{{.media = QZ_MEDIA_AUDIO,
        .encodeType = 14,
        .seq = 3,
        .sampleRate = 12345,
        .audioAttr = 0x10,
        .payload = FromHex("01 02 03")},
       "54 4F 4C 56 F0 00 FF FF 03 00 00 00 27 00 00 00 B8 6C 4C 36 00 00 04 07"
       "| 83 10 0E 00 | 01 02 03 | 74 6F 6C 76 27 00 00 00"}}},
};

class TolvGolden : public testing::TestWithParam<GoldenCase> {};

// All steps of a case share one coder because a later packet can depend on an earlier one: the
// predicted frame in the first case carries clock 0x28 = 40, two steps of the 20 ms set by the key
// frame.
TEST_P(TolvGolden, PacketsAreExact) {
    Coder coder(QZ_STREAM_TOLV);
    for (const Step& step : GetParam().steps) {
        coder.ExpectPacket(step.in, step.packet);
    }
}

INSTANTIATE_TEST_SUITE_P(Tolv, TolvGolden, testing::ValuesIn(kGoldenCases),
                         [](const auto& info) { return info.param.name; });

// The clock carried in bytes 20-21 over a sequence of inputs.
struct ClockCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const ClockCase& c) { return os << c.name; }
    std::vector<Frame> inputs;
    // Needs one entry per input. Audio and refused inputs hold a place here as -1, so the indexes
    // of both lists stay aligned.
    std::vector<int> clocks;  // per input: the clock bytes, or -1 for "no video packet"
};

// Defined before the table below, whose initializers copy it through the frame helpers. One byte
// is enough to avoid a refusal.
const Bytes kOne = {0xAA};

Frame Key(uint8_t rate, uint16_t width) {
    return {.encodeType = 4, .rate = rate, .width = width, .height = 288, .payload = kOne};
}
// The rate argument exists to show that it has no effect; cases that don't care leave it at 0.
Frame Predicted(uint8_t rate = 0) {
    return {.subType = 1, .encodeType = 4, .rate = rate, .payload = kOne};
}
Frame Picture(uint8_t rate, uint16_t width) {
    return {.encodeType = 3, .rate = rate, .width = width, .payload = kOne};
}
Frame Audio() {
    return {.media = QZ_MEDIA_AUDIO, .sampleRate = 8000, .payload = kOne};
}
// The payload is left out, which gets the frame refused, while its rate is valid and so could be
// noticed if it were stored.
Frame EmptyVideo() {
    return {.encodeType = 4, .rate = 30};
}

// A step is 1000 / rate in whole milliseconds: 30 gives 33 and 255 gives 3. The clock is advanced
// before it is written, so a fresh coder's first packet already carries one step. In the case of
// the picture frame with rate 0, the key frame at 50 gives 20, then the default of 40 ms takes
// over: 60 and 100.
const ClockCase kClockCases[] = {
    {"FreshCoderStepsAtDefaultRate", {Predicted(), Predicted()}, {40, 80}},
    {"Width500KeepsHostRate", {Key(30, 500), Predicted()}, {33, 66}},
    {"Width501ForcesFifty", {Key(30, 501), Predicted()}, {20, 40}},
    {"KeyRateZeroMeansDefault", {Key(0, 352)}, {40}},
    {"PredictedFramesIgnoreTheirRate",
     {Key(10, 352), Predicted(50), Predicted(1)},
     {100, 200, 300}},
    {"PictureFrameIgnoresWidth", {Picture(30, 1920), Predicted()}, {33, 66}},
    {"PictureFrameRateZeroMeansDefault",
     {Key(50, 352), Picture(0, 352), Predicted()},
     {20, 60, 100}},
    {"HighestRateStepsByThree", {Key(255, 352), Predicted()}, {3, 6}},
    {"AudioLeavesClockAlone", {Key(25, 352), Audio(), Predicted()}, {40, -1, 80}},
    {"RefusedVideoLeavesClockAndRateAlone",
     {Key(30, 352), EmptyVideo(), Predicted()},
     {33, -1, 66}},
};

class TolvClock : public testing::TestWithParam<ClockCase> {};

TEST_P(TolvClock, StepsByTheCurrentRate) {
    const ClockCase& c = GetParam();
    // The loop indexes both lists with one counter, so a table row with unequal lengths has to
    // stop here.
    ASSERT_EQ(c.inputs.size(), c.clocks.size());
    Coder coder(QZ_STREAM_TOLV);
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        const Bytes packet = coder.Pack(c.inputs[i]);
        // An audio packet is not empty, but its clock bytes are zero, so the medium has to be
        // checked as well as the size.
        const bool video = c.inputs[i].media == QZ_MEDIA_VIDEO && !packet.empty();
        // Guards the reads of bytes 20 and 21 below; an empty packet is allowed because it is not
        // read.
        ASSERT_TRUE(packet.empty() || packet.size() >= 24) << "input " << i;
        // Low byte first. The shift binds tighter than the bitwise or, so no parentheses are
        // needed.
        const int clock = video ? packet[20] | packet[21] << 8 : -1;
        EXPECT_EQ(clock, c.clocks[i]) << "input " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Tolv, TolvClock, testing::ValuesIn(kClockCases),
                         [](const auto& info) { return info.param.name; });

TEST(TolvClockWrap, CarriesLowSixteenBits) {
    Coder coder(QZ_STREAM_TOLV);
    // 1638 steps of 40 ms reach 65520; the next one wraps to 24.
    for (int i = 0; i < 1638; ++i) {
        // The packets are dropped; only the clock they advance matters. The wrapped value is 65560
        // - 65536 = 24.
        coder.Pack(Predicted());
    }
    const Bytes packet = coder.Pack(Predicted());
    // 24 header bytes, no extension, 1 payload byte and 8 trailer bytes.
    ASSERT_EQ(packet.size(), 33u);
    EXPECT_EQ(packet[20] | packet[21] << 8, 24);
}

// A refused input writes nothing, moves no state and still points pOutData at
// the buffer.
struct RefusalCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }
    uint32_t media;
    // Passes a null pointer whatever the length says, so a null with length 5 is tested apart from
    // a real pointer with length 0.
    bool nullData;
    uint32_t len;
};

const RefusalCase kRefusals[] = {
    {"VideoEmpty", QZ_MEDIA_VIDEO, false, 0},       {"VideoNullPayload", QZ_MEDIA_VIDEO, true, 5},
    {"VideoNullAndEmpty", QZ_MEDIA_VIDEO, true, 0}, {"AudioEmpty", QZ_MEDIA_AUDIO, false, 0},
    {"AudioNullPayload", QZ_MEDIA_AUDIO, true, 5},
};

class TolvRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(TolvRefusal, LeavesBufferAndStateAlone) {
    const RefusalCase& c = GetParam();
    Coder coder(QZ_STREAM_TOLV);
    const Frame first = Key(30, 352);
    QZ_FrameInfo rec = Record(first);
    // 24 + 8 + 1 + 8 bytes. This packet also sets the rate and the clock that the end of the test
    // checks.
    ASSERT_EQ(coder.Input(rec), 41);
    const uint8_t* buffer = rec.pOutData;
    // A copy, because the coder reuses its output buffer and comparing the buffer with itself
    // would prove nothing.
    const Bytes before(buffer, buffer + 41);

    const Bytes payload = {1, 2, 3, 4, 5};
    // As video, this key frame would switch the clock to 20 ms steps if it were accepted. Even if
    // only its rate got through, the last packet would read 53 instead of 66.
    const Frame wide = {.media = c.media, .encodeType = 4, .rate = 50, .width = 704};
    QZ_FrameInfo bad = Record(wide);
    bad.pInData = c.nullData ? nullptr : payload.data();
    bad.nInLen = c.len;
    // The call itself still returns QZ_OK, which Input checks; the refusal shows only in the
    // output length.
    EXPECT_EQ(coder.Input(bad), QZ_OUT_REFUSED);
    EXPECT_EQ(bad.pOutData, buffer);
    EXPECT_EQ(ToHex(buffer, 41), ToHex(before));

    // Rate (30) and clock (33) are as the first packet left them.
    const Bytes next = coder.Pack(Predicted());
    ASSERT_EQ(next.size(), 33u);
    EXPECT_EQ(next[20] | next[21] << 8, 66);
}

INSTANTIATE_TEST_SUITE_P(Tolv, TolvRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

TEST(TolvLargest, PacketOfLargestInputIsWhole) {
    Coder coder(QZ_STREAM_TOLV);
    Frame f = Key(25, 352);
    f.payload = Counting(QZ_MAX_INPUT_LEN);
    const Bytes packet = coder.Pack(f);
    // The 40 extra bytes are header 24, extension 8 and trailer 8, so the payload starts at offset
    // 32.
    ASSERT_EQ(packet.size(), QZ_MAX_INPUT_LEN + 40u);
    EXPECT_TRUE(std::equal(f.payload.begin(), f.payload.end(), packet.begin() + 32));
    // Total 921639 = 0x000E1027 in both length fields.
    EXPECT_EQ(ToHex(packet.data() + 12, 4), "27 10 0E 00");
    EXPECT_EQ(ToHex(packet.data() + packet.size() - 8, 8), "74 6F 6C 76 27 10 0E 00");
}

}  // namespace
}  // namespace qztest
