// Cutting a continuous Annex B stream into access units, pushed in pieces of
// any size.
#include "media/access_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

namespace qzmedia {
namespace {

// Case tables give bytes in hex, spaces between them as they read best.
std::vector<uint8_t> Hex(const std::string& hex) {
    return qztest::FromHex(hex);
}

struct Cut {
    std::string hex;
    uint64_t at;
};

struct SplitCase {
    const char* name;
    Codec codec;
    std::string stream;
    std::vector<Cut> units;  // the access units, the last one from Finish
    size_t dropped;
};

// H.264: 09 an access unit delimiter, 67/68 parameter sets, 65 an IDR slice,
// 41 a slice; a slice header's first bit set is first_mb_in_slice 0.
// H.265: 40 01 a VPS, 26 01 an IDR slice, 02 01 a slice; the third byte's
// top bit is first_slice_segment_in_pic_flag.
const SplitCase kCases[] = {
    {"h264_delimited",
     Codec::H264,
     "00000001 0910 000001 6588aa 00000001 0930 000001 419abb",
     {{"00000001 0910 000001 6588aa", 0}, {"00000001 0930 000001 419abb", 12}},
     0},
    {"h264_slices_of_one_picture_stay_together",
     Codec::H264,
     "000001 6788 000001 6588aa 000001 651a01 000001 419acc 000001 411a02",
     {{"000001 6788 000001 6588aa 000001 651a01", 0}, {"000001 419acc 000001 411a02", 17}},
     0},
    {"h264_leading_bytes_dropped",
     Codec::H264,
     "abcd 000001 411a05 000001 419add 0000 000001 419aee",
     {{"000001 419add 00", 8}, {"00 000001 419aee", 15}},
     8},
    {"h265_first_segment_begins",
     Codec::H265,
     "00000001 4001 0c 00000001 2601 af11 000001 2601 2f22 00000001 0201 d033",
     {{"00000001 4001 0c 00000001 2601 af11 000001 2601 2f22", 0}, {"00000001 0201 d033", 22}},
     0},
};

// How the units are taken: lent after each piece; in the Unit form where it
// takes the splitter's buffer (NextTakesBuffer), lent otherwise; or (copied
// out) only once all are pushed.
enum class Take { Lent, BufferWhereWhole, AtOnce };

// What the splitter makes of the stream pushed `piece` bytes at a time;
// each piece's mark is its index, and a unit that ends before its first
// byte's piece does says so (inside).
void Split(const SplitCase& c, size_t piece, Take take) {
    const bool takeAtOnce = take == Take::AtOnce;
    SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                 (takeAtOnce                       ? ", taken at once"
                  : take == Take::BufferWhereWhole ? ", buffers taken"
                                                   : ""));
    const std::vector<uint8_t> stream = Hex(c.stream);
    AccessUnitSplitter s;
    s.SetCodec(c.codec);
    std::vector<std::vector<uint8_t>> got;
    std::vector<uint64_t> at;
    for (size_t i = 0; i < stream.size(); i += piece) {
        const size_t n = std::min(piece, stream.size() - i);
        s.Push(stream.data() + i, n, {static_cast<uint32_t>(i / piece), 0});
        if (takeAtOnce) {
            continue;
        }
        while (take == Take::BufferWhereWhole && s.NextTakesBuffer()) {
            AccessUnitSplitter::Unit unit;
            ASSERT_TRUE(s.Next(unit));
            got.push_back(unit.bytes);
            at.push_back(unit.at);
            EXPECT_EQ(unit.mark.packedTime, unit.at / piece);
            EXPECT_EQ(unit.inside, (unit.at + unit.bytes.size()) / piece == unit.at / piece);
        }
        // Every unit lent after one push stays valid until the next.
        std::vector<AccessUnitSplitter::View> lent;
        AccessUnitSplitter::View v;
        while (s.Next(v)) {
            lent.push_back(v);
        }
        for (const auto& u : lent) {
            got.emplace_back(u.data, u.data + u.size);
            at.push_back(u.at);
            EXPECT_EQ(u.mark.packedTime, u.at / piece);
            // Inside its piece when it ends before the piece does.
            EXPECT_EQ(u.inside, (u.at + u.size) / piece == u.at / piece) << "unit at " << u.at;
        }
    }
    AccessUnitSplitter::Unit unit;
    while (takeAtOnce && s.Next(unit)) {
        got.push_back(unit.bytes);
        at.push_back(unit.at);
        EXPECT_EQ(unit.mark.packedTime, unit.at / piece);
        EXPECT_EQ(unit.inside, (unit.at + unit.bytes.size()) / piece == unit.at / piece);
    }
    AccessUnitSplitter::View last;
    EXPECT_TRUE(s.Finish(last));
    EXPECT_FALSE(last.inside);  // it runs to the end
    got.emplace_back(last.data, last.data + last.size);
    at.push_back(last.at);
    ASSERT_EQ(got.size(), c.units.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], Hex(c.units[i].hex)) << "unit " << i;
        EXPECT_EQ(at[i], c.units[i].at) << "unit " << i;
    }
    EXPECT_EQ(s.Dropped(), c.dropped);
}

TEST(AccessUnitSplitter, CutsTheSameUnitsWhateverThePieces) {
    for (const SplitCase& c : kCases) {
        for (size_t piece = 1; piece <= Hex(c.stream).size(); ++piece) {
            Split(c, piece, Take::Lent);
            Split(c, piece, Take::BufferWhereWhole);
            Split(c, piece, Take::AtOnce);
        }
    }
}

TEST(AccessUnitSplitter, UnitFormCopiesAndFinishWithoutSliceDrops) {
    const std::vector<uint8_t> stream = Hex("000001 6588aa 000001 0910 000001 6788");
    AccessUnitSplitter s;
    s.SetCodec(Codec::H264);
    s.Push(stream.data(), stream.size(), {7, 25});
    AccessUnitSplitter::Unit unit;
    ASSERT_TRUE(s.Next(unit));
    EXPECT_EQ(unit.bytes, Hex("000001 6588aa"));
    EXPECT_EQ(unit.mark.packedTime, 7u);
    EXPECT_FALSE(s.Next(unit));
    // A delimiter and a parameter set, no slice: no frame.
    EXPECT_FALSE(s.Finish(unit));
    EXPECT_EQ(s.Dropped(), 10u);
}

// What comes before the first access unit: the tail of a frame (a stream
// joined inside one) is data left out; filler data and zeros, which a clip's
// first chunk holds before its key frame, are not.
TEST(AccessUnitSplitter, FillerBeforeTheFirstUnitIsNoFrameLeftOut) {
    struct Case {
        const char* name;
        Codec codec;
        const char* before;  // the bytes before an access unit that starts with its SPS
        size_t data;         // of them, DroppedData()
    };
    const Case kCases[] = {
        {"H.264 filler", Codec::H264, "000001 0cffffff80", 0},
        {"zeros, then H.264 filler", Codec::H264, "0000 000001 0cff80", 0},
        {"zeros alone", Codec::H264, "00 000000", 0},
        {"H.265 filler", Codec::H265, "000001 4c01ffff80", 0},
        {"a slice's tail", Codec::H264, "88aa55", 3},
        {"filler, then a picture's second slice", Codec::H264, "000001 0cff80 000001 0108", 11},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> unit =
            Hex(c.codec == Codec::H265 ? "000001 4201 000001 2601aa" : "000001 6742 000001 6588aa");
        std::vector<uint8_t> stream = Hex(c.before);
        stream.insert(stream.end(), unit.begin(), unit.end());
        AccessUnitSplitter s;
        s.SetCodec(c.codec);
        s.Push(stream.data(), stream.size(), {});
        AccessUnitSplitter::Unit out;
        ASSERT_TRUE(s.Finish(out));
        // (A zero before the unit's start code makes a 4-byte one of it.)
        ASSERT_GE(out.bytes.size(), unit.size());
        EXPECT_TRUE(std::equal(unit.begin(), unit.end(), out.bytes.end() - unit.size()));
        EXPECT_EQ(s.Dropped(), stream.size() - out.bytes.size());
        EXPECT_EQ(s.DroppedData(), c.data);
    }
}

}  // namespace
}  // namespace qzmedia
