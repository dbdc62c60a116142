// The ending a writer feeds to a Sh coder at the end of a stream.
#include "media/sh_stream_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qzmedia {
namespace {

// Offsets of the three-byte start codes in bytes.
std::vector<size_t> StartCodes(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> at;
    // The sum on the left keeps the bound right for short input, where size() - 3 would wrap to a
    // huge unsigned value. In a four-byte start code the offset found is that of its second zero.
    for (size_t i = 0; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            at.push_back(i);
        }
    }
    return at;
}

struct EndCase {
    qzmedia::VideoCodec codec;
    // Bytes already waiting in an unfinished chunk, which the ending has to fill up.
    size_t carried;
    size_t len;  // the expected ending's length
};

TEST(ShStreamEnd, CompletesTheChunkWithFillerThenEndOfStream) {
    // The shortest H.264 ending is 9 bytes: start code, one header byte and stop bit byte (5),
    // then start code and header (4). H.265 needs 11, with two-byte headers. So 1015 carried bytes
    // leave just enough of a 1024-byte chunk, while 1016 leave 8, and the ending runs through the
    // next chunk as well.
    const EndCase cases[] = {
        {qzmedia::VideoCodec::H264, 0, 0},            // nothing waits
        {qzmedia::VideoCodec::H264, 1, 1023},         //
        {qzmedia::VideoCodec::H264, 500, 524},        //
        {qzmedia::VideoCodec::H264, 1015, 9},         // the shortest ending still fits
        {qzmedia::VideoCodec::H264, 1016, 8 + 1024},  // it does not: the next chunk too
        {qzmedia::VideoCodec::H264, 1023, 1 + 1024},  //
        {qzmedia::VideoCodec::H265, 1, 1023},         //
        {qzmedia::VideoCodec::H265, 1013, 11},        // H.265 units have two-byte headers
        {qzmedia::VideoCodec::H265, 1014, 10 + 1024},
        {qzmedia::VideoCodec::H265, 1023, 1 + 1024},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.codec == qzmedia::VideoCodec::H264 ? "H.264" : "H.265") << ", "
                     << c.carried << " carried");
        ASSERT_EQ(qzmedia::ShStreamEndLen(c.codec, c.carried), c.len);
        // 0xAA is a value no check below accepts as filler or stop bit, so a byte that ShStreamEnd
        // left unwritten shows up. The buffer has the greatest length, as the call is given no
        // size.
        std::vector<uint8_t> end(qzmedia::kMaxShStreamEndLen, 0xAA);
        ASSERT_EQ(qzmedia::ShStreamEnd(c.codec, c.carried, end.data()), c.len);
        end.resize(c.len);
        if (c.len == 0) {
            continue;
        }
        EXPECT_EQ((c.carried + c.len) % qzmedia::kShStreamChunkSize, 0u);
        EXPECT_TRUE(qzmedia::EndsWithShStreamEnd(c.codec, end.data(), end.size()));
        // Exactly two units: filler data first, end of stream last.
        const std::vector<size_t> units = StartCodes(end);
        ASSERT_EQ(units.size(), 2u);
        EXPECT_EQ(units[0], 0u);
        const size_t headerLen = c.codec == qzmedia::VideoCodec::H264 ? 1 : 2;
        // The last unit is a start code and a header with no payload, and nothing follows it: an
        // H.264 ending of 1023 bytes has it at 1019.
        EXPECT_EQ(units[1], c.len - 3 - headerLen);
        // H.264 keeps the unit type in the low five bits of the header, H.265 in the six bits
        // above the lowest one of its first byte.
        const uint8_t fillerType =
            c.codec == qzmedia::VideoCodec::H264 ? end[3] & 0x1F : end[3] >> 1;
        EXPECT_EQ(fillerType, c.codec == qzmedia::VideoCodec::H264 ? 12 : 38);
        EXPECT_EQ(end[units[1] - 1], 0x80) << "the filler unit ends in its stop bit";
        // The range leaves out the stop bit byte, and it is empty for the shortest endings: with 9
        // bytes, i starts at 4 and units[1] is 5.
        for (size_t i = 3 + headerLen; i + 1 < units[1]; ++i) {
            ASSERT_EQ(end[i], 0xFF) << "filler byte " << i;
        }
    }
}

TEST(ShStreamEnd, OnlyTheEndOfStreamUnitMarksAStreamComplete) {
    // The unit types are 11 for H.264 (0x0B) and 37 for H.265 (0x4A >> 1). No filler stands before
    // them, and EndsWithShStreamEnd does not ask for it.
    const std::vector<uint8_t> h264End = {0x65, 0x88, 0x00, 0x00, 0x01, 0x0B};
    const std::vector<uint8_t> h265End = {0x26, 0x01, 0x00, 0x00, 0x01, 0x4A, 0x01};
    const std::vector<uint8_t> slice = {0x00, 0x00, 0x01, 0x65, 0x88, 0x84};
    EXPECT_TRUE(
        qzmedia::EndsWithShStreamEnd(qzmedia::VideoCodec::H264, h264End.data(), h264End.size()));
    EXPECT_TRUE(
        qzmedia::EndsWithShStreamEnd(qzmedia::VideoCodec::H265, h265End.data(), h265End.size()));
    EXPECT_FALSE(
        qzmedia::EndsWithShStreamEnd(qzmedia::VideoCodec::H265, h264End.data(), h264End.size()));
    EXPECT_FALSE(
        qzmedia::EndsWithShStreamEnd(qzmedia::VideoCodec::H264, slice.data(), slice.size()));
    // Three bytes are fewer than the unit's four, so the length alone rules it out.
    EXPECT_FALSE(qzmedia::EndsWithShStreamEnd(qzmedia::VideoCodec::H264, h264End.data(), 3));
}

TEST(ShStreamEnd, IsFoundWhereItsFillerUnitStarts) {
    // The closing zero is on purpose part of the frame: with the ending behind it, it looks like
    // the first byte of a four-byte start code, yet the ending must be found at 8, not at 7.
    const std::vector<uint8_t> h264Slice = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00};
    const std::vector<uint8_t> h265Slice = {0x00, 0x00, 0x01, 0x26, 0x01, 0xAF, 0x08};
    struct FindCase {
        const char* what;
        qzmedia::VideoCodec codec;
        std::vector<uint8_t> frame;  // before the ending ShStreamEnd writes
        size_t carried;
    };
    const FindCase cases[] = {
        {"H.264 frame", qzmedia::VideoCodec::H264, h264Slice, 500},
        {"H.264, next chunk too", qzmedia::VideoCodec::H264, h264Slice, 1020},
        {"H.265 frame", qzmedia::VideoCodec::H265, h265Slice, 7},
        {"the ending alone", qzmedia::VideoCodec::H264, {}, 1},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> stream = c.frame;
        std::vector<uint8_t> end(qzmedia::kMaxShStreamEndLen);
        end.resize(qzmedia::ShStreamEnd(c.codec, c.carried, end.data()));
        stream.insert(stream.end(), end.begin(), end.end());
        // For the ending alone this is offset 0, which is a find and differs from nullopt.
        EXPECT_EQ(qzmedia::FindShStreamEnd(c.codec, stream.data(), stream.size()), c.frame.size());
        // One codec's ending is not the other's.
        const qzmedia::VideoCodec other = c.codec == qzmedia::VideoCodec::H264
                                              ? qzmedia::VideoCodec::H265
                                              : qzmedia::VideoCodec::H264;
        // The filler type alone would not tell the codecs apart: the H.265 header byte 0x4C read
        // as H.264 gives type 12 too. The last unit does, as 0x4A gives 10 there, not 11.
        EXPECT_EQ(qzmedia::FindShStreamEnd(other, stream.data(), stream.size()), std::nullopt);
    }

    // An end-of-stream unit right behind a slice, not a filler unit, is no
    // ending the writers make; nor is a stream that stops short of its end.
    std::vector<uint8_t> noFiller = h264Slice;
    noFiller.insert(noFiller.end(), {0x00, 0x00, 0x01, 0x0B});
    EXPECT_EQ(qzmedia::FindShStreamEnd(qzmedia::VideoCodec::H264, noFiller.data(), noFiller.size()),
              std::nullopt);
    std::vector<uint8_t> end(qzmedia::kMaxShStreamEndLen);
    // With 1000 bytes carried the ending is 24 long. One byte less leaves the filler unit whole
    // but only a bare start code after it.
    end.resize(qzmedia::ShStreamEnd(qzmedia::VideoCodec::H264, 1000, end.data()));
    EXPECT_EQ(qzmedia::FindShStreamEnd(qzmedia::VideoCodec::H264, end.data(), end.size() - 1),
              std::nullopt);
}

}  // namespace
}  // namespace qzmedia
