// The packed date-time and the sample-rate code every format shares.
#include <gtest/gtest.h>

#include "encodings.h"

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

TEST(SampleRateCode, ExactMatchOnNineRates) {
    const struct {
        uint32_t rate;
        int32_t code;
    } cases[] = {
        {4000, 1},
        {8000, 2},
        {11025, 3},
        {16000, 4},
        {20000, 5},
        {22050, 6},
        {32000, 7},
        {44100, 8},
        {48000, 9},
        {44101, kNoSampleRateCode},
        {0, kNoSampleRateCode},
        {96000, kNoSampleRateCode},
        {1, kNoSampleRateCode},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SampleRateCode(c.rate), c.code) << c.rate;
    }
}

}  // namespace
}  // namespace qz
