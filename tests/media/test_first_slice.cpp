// Cutting a continuous Annex B stream back into access units, as qzdemux
// does with Sh video: where no delimiter, SEI or parameter set starts a
// picture, only the first-slice flag of its slice header tells where it begins.
#include "media/access_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

namespace qzmedia {
namespace {

using qztest::FromHex;
using qztest::ToHex;

struct CutCase {
    const char* name;
    Codec codec;
    std::vector<std::string> units;  // the stream is these, one after another
};

// The slice headers' first bytes are chosen so that the flag is the only bit
// that tells: a first slice with the next bit clear, a later slice with it set.
const CutCase kCases[] = {
    {"H.264: IDR, then P-pictures of one and two slices",
     Codec::H264,
     {
         // SPS, PPS, IDR slice (first_mb_in_slice 0: 1000 1000)
         "00 00 00 01 67 42 00 1e ab 00 00 00 01 68 ce 3c 80 00 00 01 65 88 84 21 a0",
         // P slice, first_mb_in_slice 0 (1001 1010)
         "00 00 00 01 41 9a 21 43 65",
         // P slice first_mb_in_slice 0, then one at macroblock 1 (0101 1100)
         "00 00 00 01 41 9a 11 22 00 00 01 41 5c 33 44",
         "00 00 00 01 41 9a 55 66 77",
     }},
    {"H.265: IDR, then P-pictures of one and two slice segments",
     Codec::H265,
     {
         // VPS, SPS, PPS, IDR_W_RADL (first_slice_segment_in_pic_flag 1,
         // no_output_of_prior_pics_flag 0, pps 0: 1010 1111)
         "00 00 00 01 40 01 0c 01 ff 00 00 00 01 42 01 01 01 60 00 00 00 01 44 01 c1 72 "
         "00 00 01 26 01 af 0a 1b",
         // TRAIL_R, the first segment (pps 0: 1100 0000 ...)
         "00 00 00 01 02 01 c0 12 34",
         // TRAIL_R: the first segment, then a later one (0100 ...)
         "00 00 00 01 02 01 c0 56 78 00 00 01 02 01 44 9a bc",
         "00 00 00 01 02 01 d0 de f0",
     }},
};

TEST(AccessUnitSplitter, CutsPicturesWithoutDelimitersAtTheirFirstSlice) {
    for (const CutCase& c : kCases) {
        std::vector<uint8_t> stream;
        for (const std::string& unit : c.units) {
            const std::vector<uint8_t> bytes = FromHex(unit);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        for (const size_t piece : {stream.size(), size_t{1}, size_t{5}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pushed in pieces of " << piece);
            AccessUnitSplitter splitter;
            splitter.SetCodec(c.codec);
            std::vector<std::string> cut;
            AccessUnitSplitter::Unit unit;
            for (size_t at = 0; at < stream.size(); at += piece) {
                splitter.Push(stream.data() + at, std::min(piece, stream.size() - at), {});
                while (splitter.Next(unit)) {
                    cut.push_back(ToHex(unit.bytes));
                }
            }
            if (splitter.Finish(unit)) {
                cut.push_back(ToHex(unit.bytes));
            }
            std::vector<std::string> expected;
            for (const std::string& u : c.units) {
                expected.push_back(ToHex(FromHex(u)));
            }
            EXPECT_EQ(cut, expected);
            EXPECT_EQ(splitter.Dropped(), 0u);
        }
    }
}

}  // namespace
}  // namespace qzmedia
