// The property that makes qzread a streaming reader: any split of a stream
// into pieces gives exactly the packets and problems of reading it whole.
#include <gtest/gtest.h>

#include <random>

#include "reader_util.h"

namespace qztest {
namespace {

// Random cuts: mostly small pieces, now and then a large one, so that packets
// fall whole into pieces, straddle two, or span many.
std::vector<size_t> RandomCuts(std::mt19937& rng, size_t size) {
    std::vector<size_t> cuts;
    size_t at = 0;
    for (;;) {
        const auto pick = rng() % 10;
        at += pick < 5 ? 1 + rng() % 16 : pick < 9 ? 1 + rng() % 3000 : 1 + rng() % 200000;
        if (at >= size) {
            return cuts;
        }
        cuts.push_back(at);
    }
}

// Damage at a few random places: flipped bytes, inserted garbage, cut bytes.
Bytes Damaged(std::mt19937& rng, Bytes stream) {
    for (int i = 0; i < 6 && stream.size() > 64; ++i) {
        const size_t at = rng() % stream.size();
        switch (rng() % 3) {
            case 0: stream[at] ^= static_cast<uint8_t>(1 + rng() % 255); break;
            case 1: stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), 3, 0x00); break;
            default:
                stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(at),
                             stream.begin() + static_cast<std::ptrdiff_t>(at + 1));
        }
    }
    return stream;
}

class ReaderSplit : public testing::TestWithParam<int> {};

TEST_P(ReaderSplit, LongStreamsReadTheSameInRandomPieces) {
    const int format = GetParam();
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        Bytes stream = LongStream(format, seed, 120, 20000);
        if (seed % 2 == 0) {
            stream = Damaged(rng, stream);
        }
        const Reading whole = ReadWhole(format, stream);
        ASSERT_GT(whole.Packets(), 40u);
        if (seed % 2 == 1) {
            ASSERT_EQ(whole.Problems(), 0u) << whole.Describe();
        }
        const std::string expected = whole.Describe();
        for (int round = 0; round < 10; ++round) {
            const std::vector<size_t> cuts = RandomCuts(rng, stream.size());
            ASSERT_EQ(ReadInPieces(format, stream, cuts).Describe(), expected)
                << "seed " << seed << " round " << round << ", " << cuts.size() << " cuts";
        }
        // Detection gives the same reading too.
        ASSERT_EQ(ReadInPieces(QZR_FORMAT_AUTO, stream, RandomCuts(rng, stream.size())).Describe(),
                  expected);
    }
}

// Every boundary of a short stream of many small packets, valid and damaged.
TEST_P(ReaderSplit, ShortStreamsReadTheSameAtEveryCut) {
    const int format = GetParam();
    std::mt19937 rng(99);
    const Bytes valid = LongStream(format, 7, 12, format == QZR_FORMAT_SH ? 800 : 60);
    for (const Bytes& stream : {valid, Damaged(rng, valid)}) {
        const std::string whole = ReadWhole(format, stream).Describe();
        for (size_t cut = 1; cut < stream.size(); ++cut) {
            ASSERT_EQ(ReadInPieces(format, stream, {cut}).Describe(), whole) << "cut " << cut;
        }
        for (size_t cut = 1; cut + 7 < stream.size(); cut += 5) {
            ASSERT_EQ(ReadInPieces(format, stream, {cut, cut + 1, cut + 7}).Describe(), whole)
                << "cuts at " << cut;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, ReaderSplit,
                         testing::Values(QZR_FORMAT_TOLV, QZR_FORMAT_NEW, QZR_FORMAT_SH),
                         [](const auto& info) { return std::string(QZR_FormatName(info.param)); });

}  // namespace
}  // namespace qztest
