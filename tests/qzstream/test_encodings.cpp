// The packed date-time, its cache, and the sample-rate code every format
// shares.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "byte_order.h"
#include "encodings.h"
#include "test_util.h"

namespace qz {
namespace {

struct DateCase {
    uint32_t year, month, day, hour, minute, second;
    uint32_t packed;
};

const DateCase kDates[] = {
    {2013, 9, 6, 6, 50, 56, 0x364C6CB8},    // the example time: bytes B8 6C 4C 36
    {2000, 1, 1, 0, 0, 0, 0x00420000},      // year 2000 packs to 0
    {2063, 0, 0, 0, 0, 0, 63u << 26},       // the last year that fits
    {2064, 0, 0, 0, 0, 0, 0},               // wraps to 0
    {1999, 0, 0, 0, 0, 0, 63u << 26},       // before 2000 wraps to 63
    {2013, 16, 0, 0, 0, 0, 13u << 26},      // month 16 is 0 and leaves the year alone
    {2000, 0, 0, 0, 0, 64, 0},              // second 64 wraps to 0
    {2000, 0, 32, 24, 60, 59, 0x00018F3B},  // day 32 wraps to 0; hour 24 and minute 60 fit
    {2000, 12, 31, 23, 59, 59, 0x033F7EFB},
};

TEST(PackDateTime, PlacesEachMaskedField) {
    for (const DateCase& c : kDates) {
        EXPECT_EQ(PackDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second), c.packed)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
            << c.second;
    }
}

// Each of the six time fields, as a test changes it.
struct TimeField {
    const char* name;
    uint16_t qztest::Time::*field;
};
const TimeField kTimeFields[] = {
    {"year", &qztest::Time::year},     {"month", &qztest::Time::month},
    {"day", &qztest::Time::day},       {"hour", &qztest::Time::hour},
    {"minute", &qztest::Time::minute}, {"second", &qztest::Time::second},
};

uint32_t Packed(const qztest::Time& t) {
    return PackDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The cache packs again whenever any one field differs from the last call,
// and gives the last value back when none does.
TEST(PackedTimeCache, PacksAgainWhenAnyOneFieldChanges) {
    for (const TimeField& f : kTimeFields) {
        qztest::Frame frame;
        PackedTimeCache cache;
        const QZ_FrameInfo first = qztest::Record(frame);
        EXPECT_EQ(cache.Pack(first), Packed(frame.time)) << f.name;
        frame.time.*f.field += 1;
        const QZ_FrameInfo second = qztest::Record(frame);
        EXPECT_EQ(cache.Pack(second), Packed(frame.time)) << f.name;
        EXPECT_NE(cache.Pack(second), cache.Pack(first)) << f.name;
        EXPECT_EQ(cache.Pack(first), PackDateTime(first)) << f.name;
    }
}

// Through every coder: two frames in a row whose only difference is one time
// field carry different times, each its own.
TEST(PackedTimeCache, EveryCoderPacksTheSecondFramesOwnTime) {
    const struct {
        int32_t streamType;
        size_t timeAt;  // the packed time's offset in the packet
        qztest::Frame frame;
    } coders[] = {
        {QZ_STREAM_TOLV, 16, {.encodeType = 4, .rate = 25, .payload = qztest::Counting(5)}},
        {QZ_STREAM_NEW, 8, {.encodeType = 4, .rate = 25, .payload = qztest::Counting(5)}},
        {QZ_STREAM_SH, 8, {.rate = 25, .payload = qztest::Counting(1024)}},  // a packet a call
    };
    for (const auto& c : coders) {
        for (const TimeField& f : kTimeFields) {
            qztest::Coder coder(c.streamType);
            qztest::Frame frame = c.frame;
            const qztest::Bytes first = coder.Pack(frame);
            frame.time.*f.field += 1;
            const qztest::Bytes second = coder.Pack(frame);
            ASSERT_GE(first.size(), c.timeAt + 4);
            ASSERT_GE(second.size(), c.timeAt + 4);
            EXPECT_EQ(qzread::Le32(first.data() + c.timeAt), Packed(c.frame.time))
                << c.streamType << " " << f.name;
            EXPECT_EQ(qzread::Le32(second.data() + c.timeAt), Packed(frame.time))
                << c.streamType << " " << f.name;
        }
    }
}

// The rates in the order of their codes: the whole 16-bit range a record can
// carry is searched, so no other rate has a code, and each code goes back to
// exactly one rate.
TEST(SampleRateCode, CodesOneToNineNameNineRatesInOrder) {
    const uint32_t kRates[] = {4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
    std::vector<uint32_t> rateOfCode(10, 0);
    for (uint32_t rate = 0; rate <= 0xFFFF; ++rate) {
        const int32_t code = SampleRateCode(rate);
        if (code == kNoSampleRateCode) {
            continue;
        }
        ASSERT_GE(code, 1) << rate;
        ASSERT_LE(code, 9) << rate;
        EXPECT_EQ(rateOfCode[static_cast<size_t>(code)], 0u) << "code " << code << " twice";
        rateOfCode[static_cast<size_t>(code)] = rate;
    }
    for (size_t i = 0; i < std::size(kRates); ++i) {
        EXPECT_EQ(rateOfCode[i + 1], kRates[i]) << "code " << i + 1;
        EXPECT_EQ(SampleRateCode(rateOfCode[i + 1]), static_cast<int32_t>(i + 1));
    }
    // Beyond 16 bits nothing has a code either, 65536 + 8000 included.
    EXPECT_EQ(SampleRateCode(65536 + 8000), kNoSampleRateCode);
}

}  // namespace
}  // namespace qz
