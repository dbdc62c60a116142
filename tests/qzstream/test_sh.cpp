// Sh packets: the video byte stream cut into numbered 1040-byte packets across
// calls, and audio packets that leave the video state alone.
#include <gtest/gtest.h>

#include <random>

#include "byte_order.h"
#include "coders/sh_coder.h"
#include "test_util.h"

namespace qztest {
namespace {

using qz::CShStreamCoder;
using qz::kShChunkSize;
using qz::kShPacketSize;
using qz::kShVideoHeaderSize;

using qzread::Le32;

// Input calls straight to the coder, past the export layer: each returns
// nOutLen, which the coder stores.
int32_t Video(CShStreamCoder& coder, QZ_FrameInfo& rec) {
    // A refusal also returns QZ_OK and shows only in nOutLen, so this check holds for the refusal
    // tests below as well.
    EXPECT_EQ(coder.InputVideo(rec), QZ_OK);
    return rec.nOutLen;
}
int32_t Audio(CShStreamCoder& coder, QZ_FrameInfo& rec) {
    EXPECT_EQ(coder.InputAudio(rec), QZ_OK);
    return rec.nOutLen;
}

// A video stream whose bytes are all findable: a seeded pseudo-random sequence.
Bytes StreamBytes(size_t n, uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so a failing sequence can be
    // reproduced anywhere.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& byte : b) {
        byte = static_cast<uint8_t>(rng());
    }
    return b;
}

// One video call and what it must do.
struct Call {
    uint32_t len;
    // Bytes written by the call, 1040 for each completed packet; 0 means that the input was only
    // carried.
    int32_t result;
    // Video bytes still held after the call. This stays below 1024, because a full chunk leaves at
    // once.
    uint32_t carryAfter;
    std::vector<uint32_t> numbers;  // packet numbers written, in order
};

struct SequenceCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const SequenceCase& c) {
        return os << c.name;
    }
    // Number of the first packet, handed to the coder's constructor so that a case can start just
    // below the 32-bit wrap.
    uint32_t firstSeq;
    // Run in order on one coder, so each call starts with the carry and the number the one before
    // it left.
    std::vector<Call> calls;
};

std::vector<uint32_t> Numbers(uint32_t first, uint32_t count) {
    std::vector<uint32_t> v(count);
    for (uint32_t i = 0; i < count; ++i) {
        v[i] = first + i;
    }
    return v;
}

// Carry and input add up before they are cut: 952 + 72 = 1024 gives one packet and no carry, while
// 952 + 71 = 1023 gives none. The largest input on a full carry is 1023 + 921599 = 922622 bytes,
// which is 900 chunks of 1024 with 1022 left over.
const SequenceCase kSequences[] = {
    // First chunk: the 500 carried bytes and 524 new ones; then 1024 new ones;
    // the last 552 stay carried.
    {"Carry500Then2100", 1, {{500, 0, 500, {}}, {2100, 2080, 552, {1, 2}}}},
    {"Carry952ThenExactly72", 1, {{952, 0, 952, {}}, {72, 1040, 0, {1}}}},
    {"Carry952Then71FillsCarry", 1, {{952, 0, 952, {}}, {71, 0, 1023, {}}}},
    {"FreshFourChunks", 1, {{4096, 4160, 0, {1, 2, 3, 4}}}},
    {"FreshOneChunk", 1, {{1024, 1040, 0, {1}}}},
    {"FreshJustBelowAChunk", 1, {{1023, 0, 1023, {}}}},
    {"CarryThenOverflowBelowAChunk", 1, {{1000, 0, 1000, {}}, {30, 1040, 6, {1}}}},
    {"EmptyInputsChangeNothing", 1, {{0, 0, 0, {}}, {500, 0, 500, {}}, {0, 0, 500, {}}}},
    {"FullCarryMeetsLargestInput",
     1,
     {{1023, 0, 1023, {}}, {QZ_MAX_INPUT_LEN, 936000, 1022, Numbers(1, 900)}}},
    {"NumbersRunOnAcrossCalls", 1, {{2048, 2080, 0, {1, 2}}, {1500, 1040, 476, {3}}}},
    {"NumbersWrapToZero",
     0xFFFFFFFEu,
     {{3072, 3120, 0, {0xFFFFFFFEu, 0xFFFFFFFFu, 0}}, {1024, 1040, 0, {1}}}},
};

class ShSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(ShSequence, ChunksTheVideoStream) {
    const SequenceCase& c = GetParam();
    size_t total = 0;
    for (const Call& call : c.calls) {
        total += call.len;
    }
    // All calls of a case take consecutive slices of this one stream, so a chunk that spans two
    // calls can still be compared with a single range.
    const Bytes stream = StreamBytes(total, 7);

    CShStreamCoder coder(c.firstSeq);
    size_t fed = 0;
    size_t chunked = 0;  // stream bytes that have left in packets
    for (size_t i = 0; i < c.calls.size(); ++i) {
        const Call& call = c.calls[i];
        const Frame frame = {.rate = 25, .width = 704, .height = 576};
        QZ_FrameInfo rec = Record(frame);
        // An empty call passes a null pointer on purpose: null is refused only together with a
        // nonzero length.
        rec.pInData = call.len ? stream.data() + fed : nullptr;
        rec.nInLen = call.len;
        fed += call.len;

        const int32_t result = Video(coder, rec);
        ASSERT_EQ(result, call.result) << "call " << i;
        EXPECT_EQ(coder.CarriedBytes(), call.carryAfter) << "call " << i;
        // Ties the two expectations of the row together, so the loop below reads only packets that
        // the call has written.
        ASSERT_EQ(static_cast<size_t>(result), call.numbers.size() * kShPacketSize);
        for (size_t p = 0; p < call.numbers.size(); ++p) {
            const uint8_t* packet = rec.pOutData + p * kShPacketSize;
            // The packet number is a little-endian 32-bit value in the last four header bytes.
            EXPECT_EQ(Le32(packet + 12), call.numbers[p]) << "call " << i << " packet " << p;
            ASSERT_TRUE(std::equal(packet + kShVideoHeaderSize, packet + kShPacketSize,
                                   stream.begin() + static_cast<std::ptrdiff_t>(chunked)))
                << "call " << i << " packet " << p;
            chunked += kShChunkSize;
        }
    }
    // No byte is lost or doubled: in the first case 2048 chunked and 552 carried make up the 500 +
    // 2100 fed.
    EXPECT_EQ(chunked + coder.CarriedBytes(), total);
}

INSTANTIATE_TEST_SUITE_P(Sh, ShSequence, testing::ValuesIn(kSequences),
                         [](const auto& info) { return info.param.name; });

// Header bytes 0-15 of the first video packet of a fresh coder.
struct HeaderCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const HeaderCase& c) { return os << c.name; }
    uint8_t rate;
    uint16_t width, height;
    const char* header;
};

// Byte 5 is the rate times 8, so 25 gives C8 and 32 wraps to 00. Bytes 6 and 7, read
// little-endian, hold width / 16 from bit 3 in six bits and height / 16 from bit 9 in seven. For
// 704x576 that is (44 << 3) + (36 << 9) = 0x4960, stored as 60 49.
const HeaderCase kHeaders[] = {
    {"Rate25At704x576", 25, 704, 576, "00 00 01 F2 | 00 C8 60 49 | B8 6C 4C 36 | 01 00 00 00"},
    // The width field keeps 1920 / 16 = 120 modulo 64 = 56.
    {"Rate30At1920x1080", 30, 1920, 1080, "00 00 01 F2 | 00 F0 C0 87 | B8 6C 4C 36 | 01 00 00 00"},
    {"RateZeroStaysZero", 0, 1920, 1080, "00 00 01 F2 | 00 00 C0 87 | B8 6C 4C 36 | 01 00 00 00"},
    {"Rate32KeepsFiveBits", 32, 704, 576, "00 00 01 F2 | 00 00 60 49 | B8 6C 4C 36 | 01 00 00 00"},
    {"SizesWrapInTheirFields", 31, 1024, 2048,
     "00 00 01 F2 | 00 F8 00 00 | B8 6C 4C 36 | 01 00 00 00"},
};

class ShHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(ShHeader, IsExact) {
    const HeaderCase& c = GetParam();
    Coder coder(QZ_STREAM_SH);
    // 1024 bytes are exactly one chunk, so this first call already writes a packet, and its number
    // is 1.
    const Bytes packet = coder.Pack(
        {.rate = c.rate, .width = c.width, .height = c.height, .payload = Counting(1024)});
    ASSERT_EQ(packet.size(), kShPacketSize);
    // The expected text goes through FromHex and ToHex to drop the bars that group its bytes.
    EXPECT_EQ(ToHex(packet.data(), kShVideoHeaderSize), ToHex(FromHex(c.header)));
}

INSTANTIATE_TEST_SUITE_P(Sh, ShHeader, testing::ValuesIn(kHeaders),
                         [](const auto& info) { return info.param.name; });

TEST(ShHeader, ComesFromTheCallThatWritesThePacket) {
    Coder coder(QZ_STREAM_SH);
    coder.Pack({.rate = 25, .width = 704, .height = 576, .payload = Counting(500)});
    // The 500 carried bytes and 524 of these 600 fill the packet, yet its rate, size and time are
    // all those of this second call. In the time bytes, second 1 turns B8 into 81, and the year
    // sits in the top six bits of the last byte: 0x52 >> 2 = 20 for 2020.
    const Bytes packet = coder.Pack({.rate = 30,
                                     .width = 1920,
                                     .height = 1080,
                                     .payload = Counting(600),
                                     .time = {.year = 2020, .second = 1}});
    ASSERT_EQ(packet.size(), kShPacketSize);
    EXPECT_EQ(ToHex(packet.data(), kShVideoHeaderSize),
              "00 00 01 F2 00 F0 C0 87 81 6C 4C 52 01 00 00 00");
}

struct AudioCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const AudioCase& c) { return os << c.name; }
    Frame in;
    const char* packet;
};

// The audio header is 16 bytes long: the code, the sample rate code and a 16-bit length, then
// eight zero bytes. Here the encoding code is simply cut to its low byte, so 0x1234 becomes 34,
// and no code in the table is mapped to another.
const AudioCase kAudio[] = {
    {"Code22At16000",
     {.media = QZ_MEDIA_AUDIO,
      .encodeType = 22,
      .sampleRate = 16000,
      .payload = FromHex("01 02 03 04 05 06")},
     "00 00 01 F0 16 04 06 00 | 00 00 00 00 00 00 00 00 | 01 02 03 04 05 06"},
    {"RateWithoutCode",
     {.media = QZ_MEDIA_AUDIO, .encodeType = 22, .sampleRate = 1, .payload = FromHex("01")},
     "00 00 01 F0 16 FF 01 00 | 00 00 00 00 00 00 00 00 | 01"},
    {"CodeKeepsItsLowByte",
     {.media = QZ_MEDIA_AUDIO, .encodeType = 0x1234, .sampleRate = 44100, .payload = FromHex("01")},
     "00 00 01 F0 34 08 01 00 | 00 00 00 00 00 00 00 00 | 01"},
    {"Empty",
     {.media = QZ_MEDIA_AUDIO, .encodeType = 22, .sampleRate = 16000},
     "00 00 01 F0 16 04 00 00 | 00 00 00 00 00 00 00 00"},
};

class ShAudio : public testing::TestWithParam<AudioCase> {};

TEST_P(ShAudio, PacketIsExact) {
    Coder(QZ_STREAM_SH).ExpectPacket(GetParam().in, GetParam().packet);
}

INSTANTIATE_TEST_SUITE_P(Sh, ShAudio, testing::ValuesIn(kAudio),
                         [](const auto& info) { return info.param.name; });

TEST(ShAudio, LongestAudioFillsTheLengthField) {
    Coder coder(QZ_STREAM_SH);
    const Bytes packet =
        coder.Pack({.media = QZ_MEDIA_AUDIO, .sampleRate = 8000, .payload = Counting(65535)});
    // 65535 payload bytes and the 16-byte header; one byte more is refused, as the table of
    // refusals below shows.
    ASSERT_EQ(packet.size(), 65551u);
    EXPECT_EQ(ToHex(packet.data(), 8), "00 00 01 F0 00 02 FF FF");
}

// Refusals write nothing and leave the carry and the packet numbers alone.
struct RefusalCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }
    Frame in;
    // Sets pInData to null while nInLen keeps the payload's length, which makes the input
    // unreadable but not empty.
    bool nullWithLength;
};

// The 2000 video bytes would complete a chunk if they were accepted, even on an empty carry, so a
// wrongly accepted call could not pass as one that was merely carried.
const RefusalCase kRefusals[] = {
    {"AudioLongerThanLengthField", {.media = QZ_MEDIA_AUDIO, .payload = Counting(65536)}, false},
    {"AudioNullPayload", {.media = QZ_MEDIA_AUDIO, .payload = Counting(6)}, true},
    {"VideoNullPayload", {.rate = 25, .payload = Counting(2000)}, true},
};

class ShRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(ShRefused, WritesNothing) {
    ExpectRefusedUntouched(QZ_STREAM_SH, GetParam().in, GetParam().nullWithLength);
}

// The refused call falls between two good ones that share a chunk. 700 bytes are carried, the
// refusal must not touch them, and 800 more make 1500, enough for one packet.
TEST_P(ShRefused, LeavesCarryAndNumbersAlone) {
    const Bytes stream = StreamBytes(1500, 3);
    CShStreamCoder coder;
    const Frame plain = {};
    QZ_FrameInfo first = Record(plain);
    first.pInData = stream.data();
    first.nInLen = 700;
    ASSERT_EQ(Video(coder, first), 0);

    QZ_FrameInfo bad = Record(GetParam().in);
    if (GetParam().nullWithLength) {
        bad.pInData = nullptr;
    }
    // The coder has a separate entry for each medium, and calling it directly skips the export
    // layer's choice by nMediaType.
    const int32_t refused =
        bad.nMediaType == QZ_MEDIA_AUDIO ? Audio(coder, bad) : Video(coder, bad);
    EXPECT_EQ(refused, QZ_OUT_REFUSED);
    EXPECT_EQ(coder.CarriedBytes(), 700u);

    QZ_FrameInfo next = Record(plain);
    next.pInData = stream.data() + 700;
    next.nInLen = 800;
    ASSERT_EQ(Video(coder, next), 1040);
    // Still the first number, so the refused call has not used one up.
    EXPECT_EQ(Le32(next.pOutData + 12), 1u);
    // The chunk joins the 700 bytes from before the refusal to the first 324 after it.
    EXPECT_TRUE(std::equal(next.pOutData + 16, next.pOutData + 1040, stream.begin()));
}

INSTANTIATE_TEST_SUITE_P(Sh, ShRefused, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

// Over a seeded random run of video inputs of random lengths interleaved with
// audio: the video packets' chunks are the video stream less what is still
// carried, numbered without a gap, and every audio packet is its header and
// its payload.
TEST(ShProperty, ChunksConcatenateToTheVideoStream) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        auto next = [&rng] { return static_cast<uint32_t>(rng()); };
        Coder coder(QZ_STREAM_SH);
        Bytes videoIn;
        Bytes chunks;
        uint32_t nextNumber = 1;
        for (int i = 0; i < 400; ++i) {
            const uint32_t pick = next() % 10;
            if (pick < 3) {
                Frame sound = {.media = QZ_MEDIA_AUDIO,
                               .encodeType = 7,
                               .sampleRate = 8000,
                               .payload = StreamBytes(next() % 1200, next())};
                const Bytes packet = coder.Pack(sound);
                // Audio leaves whole in its own call and is never carried, whatever video is
                // pending.
                ASSERT_EQ(packet.size(), sound.payload.size() + 16);
                ASSERT_TRUE(
                    std::equal(sound.payload.begin(), sound.payload.end(), packet.begin() + 16));
                continue;
            }
            // Mostly frame-sized inputs, now and then a large one or none.
            const size_t len = pick == 9 ? next() % 200000 : pick == 8 ? 0 : next() % 5000;
            const Frame video = {
                .subType = next() % 2, .rate = 25, .payload = StreamBytes(len, next())};
            // Recorded in the order fed, as the reference for the chunks gathered below. Audio
            // takes the branch above and never gets here.
            videoIn.insert(videoIn.end(), video.payload.begin(), video.payload.end());
            const Bytes packets = coder.Pack(video);
            ASSERT_EQ(packets.size() % kShPacketSize, 0u);
            for (size_t at = 0; at < packets.size(); at += kShPacketSize) {
                // GoogleTest evaluates each argument once, so the expected number moves on by
                // exactly one per packet, also across calls and audio in between.
                ASSERT_EQ(Le32(packets.data() + at + 12), nextNumber++) << "gap at call " << i;
                chunks.insert(chunks.end(), packets.begin() + static_cast<std::ptrdiff_t>(at + 16),
                              packets.begin() + static_cast<std::ptrdiff_t>(at + kShPacketSize));
            }
        }
        // The integer division rounds down to whole chunks; the remainder, under 1024 bytes, is
        // still in the coder and is left out of the comparison.
        ASSERT_EQ(chunks.size(), videoIn.size() / kShChunkSize * kShChunkSize) << "seed " << seed;
        EXPECT_TRUE(std::equal(chunks.begin(), chunks.end(), videoIn.begin())) << "seed " << seed;
    }
}

}  // namespace
}  // namespace qztest
