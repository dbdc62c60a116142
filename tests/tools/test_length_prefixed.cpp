// The remux's length-prefixed video: Annex B frames cut into NAL units as
// libavformat's muxers cut them, and the avcC/hvcC records those muxers would
// build from the same parameter sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/file_util.h"
#include "media/config_record.h"
#include "media/length_prefixed.h"
#include "media/parameter_sets.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// An empty result means refusal: when ToLengthPrefixed returns 0 the vector shrinks to nothing,
// which is how the tables below spell a frame without a NAL unit.
Bytes Convert(const Bytes& in) {
    Bytes out(qzmedia::LengthPrefixedBound(in.size()));  // exactly: ASan sees a write past it
    out.resize(qzmedia::ToLengthPrefixed(in.data(), in.size(), out.data()));
    return out;
}

// Each start code, of 3 or 4 bytes, gives way to a 4-byte big-endian length, so only the 3-byte
// ones make the output longer. Three units of one byte behind 3-byte codes go from 12 bytes to 15.
// A 4-byte code claims just one zero ahead of its 00 00 01: in AA 00 00 00 00 01 the first zero
// still belongs to the unit, whose length becomes 3.
TEST(LengthPrefixed, CutsNalUnitsAsTheMuxersDo) {
    struct Case {
        const char* name;
        Bytes in, out;  // out empty: no NAL unit, the frame is refused
    } cases[] = {
        {"4-byte start code", {0, 0, 0, 1, 0x65, 0x88}, {0, 0, 0, 2, 0x65, 0x88}},
        {"3-byte start code", {0, 0, 1, 0x67, 0x42}, {0, 0, 0, 2, 0x67, 0x42}},
        {"several units, both start codes",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC, 0xDD},
         {0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 2, 0x68, 0xBB, 0, 0, 0, 3, 0x65, 0xCC, 0xDD}},
        {"emulation prevention bytes stay",
         {0, 0, 1, 0x65, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3},
         {0, 0, 0, 11, 0x65, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3}},
        {"bytes before the first start code are dropped",
         {0xAB, 0xCD, 0, 0, 1, 0x65, 0x11},
         {0, 0, 0, 2, 0x65, 0x11}},
        {"a trailing zero before a 4-byte start code stays with its unit",
         {0, 0, 1, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x68},
         {0, 0, 0, 3, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x68}},
        {"trailing zeros at the end stay",
         {0, 0, 1, 0x65, 0x11, 0, 0},
         {0, 0, 0, 4, 0x65, 0x11, 0, 0}},
        {"empty units are left out", {0, 0, 1, 0, 0, 1, 0x65, 0, 0, 0, 1}, {0, 0, 0, 1, 0x65}},
        {"the most growth: one-byte units behind 3-byte start codes",
         {0, 0, 1, 0x09, 0, 0, 1, 0x09, 0, 0, 1, 0x09},
         {0, 0, 0, 1, 0x09, 0, 0, 0, 1, 0x09, 0, 0, 0, 1, 0x09}},
        {"nothing", {}, {}},
        {"no start code", {0x65, 0x88, 0x84, 0x00, 0x01}, {}},
        {"only start codes", {0, 0, 0, 1, 0, 0, 1}, {}},
        {"a start code cut short", {0x65, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert(c.in), c.out);
    }
}

// In place where every unit stays where it is; elsewhere the frame is left
// as it was, for the copying conversion.
TEST(LengthPrefixed, InPlaceWhereTheUnitsStayPut) {
    // A unit stays put when exactly four bytes lie between it and the end of the unit before, or
    // the frame's start, since the length needs that room. AB 00 00 01 has it, the stray byte
    // being overwritten; 00 00 01 alone is one byte short, and AB CD 00 00 00 01 is two too many.
    // Input without any unit succeeds with nothing written.
    struct Case {
        const char* name;
        Bytes in;
        bool inPlace;
    } cases[] = {
        {"4-byte start codes",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 0xCC},
         true},
        {"a byte before a 3-byte first start code",
         {0xAB, 0, 0, 1, 0x65, 0x11, 0, 0, 0, 1, 0x41, 0x22},
         true},
        {"trailing zeros, within the frame and at its end",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x65, 0x11, 0, 0},
         true},
        {"nothing", {}, true},
        {"no start code", {0x65, 0x88, 0x84, 0x00, 0x01}, true},
        {"a 3-byte start code first", {0, 0, 1, 0x65, 0x11, 0, 0, 0, 1, 0x41}, false},
        {"a 3-byte start code after units already sized",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0xCC},
         false},
        {"two bytes before the first start code", {0xAB, 0xCD, 0, 0, 0, 1, 0x65}, false},
        {"an empty unit after sized ones", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame = c.in;
        // Longer than any frame in the table, so a success that forgot to set the size would fail
        // the comparison below.
        size_t written = 99;
        ASSERT_EQ(qzmedia::ToLengthPrefixedInPlace(frame.data(), frame.size(), &written),
                  c.inPlace);
        if (!c.inPlace) {
            // The unit that rules out the conversion may come after others that could be sized, so
            // their start codes must be intact again on refusal: the caller still needs the frame
            // for the copying conversion.
            EXPECT_EQ(frame, c.in);
            continue;
        }
        frame.resize(written);
        EXPECT_EQ(frame, Convert(c.in));
    }
}

// The start code search works through blocks of bytes: one is found at any
// offset in and across them, past zero pairs that are none (00 00 5A), and
// none is made of bytes past the end.
TEST(LengthPrefixed, FindsStartCodesAtEveryOffset) {
    // Sizes up to 300 with each possible position put the code at the start, at the end and across
    // the edges of blocks, and leave tails of many lengths.
    for (size_t n = 3; n <= 300; ++n) {
        for (size_t at = 0; at + 3 <= n; ++at) {
            for (const bool decoys : {false, true}) {
                Bytes p(n, 0x5A);
                if (decoys) {
                    // The distance 3 is the closest a zero pair can stand without touching the
                    // code: the bytes then read 00 00 5A 00 00 01. The larger distances put pairs
                    // further back, and the check on the position keeps the subtraction from
                    // wrapping below zero.
                    for (const size_t back : {size_t{3}, size_t{40}, size_t{70}, size_t{150}}) {
                        if (at >= back) {
                            p[at - back] = p[at - back + 1] = 0;
                        }
                    }
                }
                p[at] = p[at + 1] = 0;
                p[at + 2] = 1;
                ASSERT_EQ(qzmedia::FindStartCode(p.data(), n, 0), at) << n << " " << at;
                // Starting one byte into the code leaves only 00 01 of it, which must not match.
                // The size of the buffer is the answer for nothing found.
                ASSERT_EQ(qzmedia::FindStartCode(p.data(), n, at + 1), n) << n << " " << at;
            }
        }
        // The buffer really holds one byte more than the search is told of, so a search that looks
        // too far finds a code here and returns a wrong position.
        Bytes zeros(n + 1, 0);
        zeros[n] = 1;  // a start code only with the byte past the end
        ASSERT_EQ(qzmedia::FindStartCode(zeros.data(), n, 0), n) << n;
    }
}

Bytes Sample(const char* name) {
    Bytes bytes;
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. Callers get what was read and go on after a failure.
    EXPECT_TRUE(qztools::ReadFile(std::string(QZSTREAM_SAMPLES_DIR) + "/" + name, bytes, error))
        << error;
    return bytes;
}

// The record libavformat's MP4 muxer writes for Annex B parameter sets: its
// avcC or hvcC box.
Bytes MuxerRecord(qzmedia::VideoCodec codec, const Bytes& sets) {
    const bool hevc = codec == qzmedia::VideoCodec::H265;
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", nullptr) < 0) {
        return {};
    }
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->time_base = AVRational{1, 25};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    st->codecpar->width = 352;
    st->codecpar->height = 288;
    // The stream's parameters own this memory and avformat_free_context frees it, so it has to
    // come from libavutil's allocator. The zeroed padding is there for bit readers that read past
    // the end.
    st->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(sets.begin(), sets.end(), st->codecpar->extradata);
    st->codecpar->extradata_size = static_cast<int>(sets.size());
    // Both keep these values when a muxing step below fails. The copy is then empty, the tag is
    // not found and the function returns an empty record.
    uint8_t* file = nullptr;
    int size = 0;
    // A track without samples is left out: one frame of the sets.
    AVPacket* frame = av_packet_alloc();
    if (av_new_packet(frame, static_cast<int>(sets.size())) == 0) {
        std::copy(sets.begin(), sets.end(), frame->data);
        frame->pts = frame->dts = 0;
        frame->duration = 1;
        frame->flags = AV_PKT_FLAG_KEY;
    }
    // The order matters: the dynamic buffer must exist before the header is written, and the
    // trailer is what makes the MP4 muxer write its index, with the record in it.
    if (avio_open_dyn_buf(&oc->pb) == 0 && avformat_write_header(oc, nullptr) >= 0 &&
        av_write_frame(oc, frame) >= 0 && av_write_trailer(oc) >= 0) {
        size = avio_close_dyn_buf(oc->pb, &file);
        // Closing the buffer freed the I/O context, so the pointer must not stay behind in the
        // format context.
        oc->pb = nullptr;
    }
    av_packet_free(&frame);
    avformat_free_context(oc);
    const Bytes written(file, file + size);
    av_free(file);
    const char* tag = hevc ? "hvcC" : "avcC";
    const auto at = std::search(written.begin(), written.end(), tag, tag + 4);
    if (at - written.begin() < 4 || written.end() - at < 4) {
        return {};
    }
    // An MP4 box starts with its size, 32 bits big-endian, right before the tag, and that size
    // counts both itself and the tag. For a box of 50 bytes the content runs from at + 4 to at +
    // 46, which is 42 bytes.
    const size_t box = size_t{at[-4]} << 24 | size_t{at[-3]} << 16 | size_t{at[-2]} << 8 | at[-1];
    if (box < 8 || static_cast<size_t>(written.end() - at) < box - 4) {
        return {};
    }
    return Bytes(at + 4, at + static_cast<std::ptrdiff_t>(box) - 4);
}

// The parameter sets before the sample's first slice.
Bytes SampleSets(qzmedia::VideoCodec codec, const char* name) {
    const Bytes video = Sample(name);
    size_t at = qzmedia::FindStartCode(video.data(), video.size(), 0);
    // Four bytes are the 3-byte start code and the first byte of the NAL header. The loop stops on
    // the first slice's start code, or at the end of the video if there is none.
    while (at < video.size() && !qzmedia::HoldsSlice(codec, video.data() + at, 4)) {
        at = qzmedia::FindStartCode(video.data(), video.size(), at + 3);
    }
    return qzmedia::ParameterSets(codec, video.data(), at);
}

TEST(ConfigRecord, IsTheMuxersOwn) {
    struct Case {
        qzmedia::VideoCodec codec;
        const char* sample;
    } cases[] = {
        {qzmedia::VideoCodec::H264, "testsrc-352x288-25fps.h264"},
        {qzmedia::VideoCodec::H265, "testsrc-352x288-25fps.h265"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const Bytes sets = SampleSets(c.codec, c.sample);
        ASSERT_FALSE(sets.empty());
        const Bytes record = qzmedia::ConfigRecord(c.codec, sets.data(), sets.size());
        // MuxerRecord returns an empty record when it fails, so two failures would compare equal
        // without this check.
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record, MuxerRecord(c.codec, sets));
    }
}

// After the head come the SPS behind a 16-bit length, a PPS count of 1, and the PPS behind its own
// length. High profiles add four bytes: the chroma format over 0xFC, luma and chroma bit depth
// minus 8 over 0xF8, and a count of SPS extensions. For 4:4:4 at 10 bits that is 0xFF (format 3),
// 0xFA, 0xFA (depth 2 + 8) and 0.
TEST(ConfigRecord, H264) {
    const Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    struct Case {
        const char* name;
        Bytes sps;
        Bytes record;  // the record after its 6-byte head; empty: none
    } cases[] = {
        {"Baseline: no chroma fields",
         {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA},
         {0, 5, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 1, 0, 4, 0x68, 0xCE, 0x38, 0x80}},
        {"High 4:2:0 8-bit",
         {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC},
         {0, 5, 0x67, 0x64, 0x00, 0x1F, 0xAC, 1, 0, 4, 0x68, 0xCE, 0x38, 0x80, 0xFD, 0xF8, 0xF8,
          0}},
        {"High 4:4:4 10-bit luma and chroma",
         {0, 0, 0, 1, 0x67, 0xF4, 0x00, 0x1F, 0x90, 0xD8},
         {0, 6, 0x67, 0xF4, 0x00, 0x1F, 0x90, 0xD8, 1, 0, 4, 0x68, 0xCE, 0x38, 0x80, 0xFF, 0xFA,
          0xFA, 0}},
        {"emulation prevention skipped in reading, kept in the record",
         {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x00, 0x03, 0xAC},
         {0, 6, 0x67, 0x64, 0x00, 0x00, 0x03, 0xAC, 1, 0, 4, 0x68, 0xCE, 0x38, 0x80, 0xFD, 0xF8,
          0xF8, 0}},
        {"an SPS too short", {0, 0, 0, 1, 0x67, 0x42, 0xC0}, {}},
        {"a High SPS cut before its chroma format", {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0x80}, {}},
        {"no SPS", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets the same valid PPS, so a refusal can only come from the SPS.
        Bytes sets = c.sps;
        sets.insert(sets.end(), pps.begin(), pps.end());
        const Bytes record =
            qzmedia::ConfigRecord(qzmedia::VideoCodec::H264, sets.data(), sets.size());
        if (c.record.empty()) {
            EXPECT_TRUE(record.empty());
            continue;
        }
        ASSERT_GE(record.size(), 6u);
        // The version, then the profile, compatibility and level bytes, which sit at 5 to 7 behind
        // the 4-byte start code and the NAL header byte. In 0xFF the low two bits are 3, for
        // lengths of 4 bytes; in 0xE1 the low five bits count one SPS.
        const Bytes head = {1, c.sps[5], c.sps[6], c.sps[7], 0xFF, 0xE1};
        EXPECT_EQ(Bytes(record.begin(), record.begin() + 6), head);
        EXPECT_EQ(Bytes(record.begin() + 6, record.end()), c.record);
    }
    const Bytes noPps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA};
    EXPECT_TRUE(
        qzmedia::ConfigRecord(qzmedia::VideoCodec::H264, noPps.data(), noPps.size()).empty());
}

// An H.265 record needs a VPS, an SPS and a PPS, the first two readable.
TEST(ConfigRecord, H265RefusesWhatItCannotDescribe) {
    const Bytes sets = SampleSets(qzmedia::VideoCodec::H265, "testsrc-352x288-25fps.h265");
    // The search starts past the first set's own start code and reports the 00 00 01; one back is
    // the leading zero of the 4-byte form. This relies on the sets being one VPS, one SPS and one
    // PPS in that order, each behind a 4-byte code.
    const size_t sps = qzmedia::FindStartCode(sets.data(), sets.size(), 4) - 1;
    const size_t pps = qzmedia::FindStartCode(sets.data(), sets.size(), sps + 4) - 1;
    struct Case {
        const char* name;
        Bytes sets;
    } cases[] = {
        {"no VPS", Bytes(sets.begin() + static_cast<std::ptrdiff_t>(sps), sets.end())},
        {"no PPS", Bytes(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(pps))},
        {"an SPS cut short",
         [&] {
             // Keeps the SPS's start code (4), its NAL header (2) and 8 bytes of content; the
             // whole PPS follows, so only the SPS is at fault.
             Bytes cut(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(sps) + 4 + 2 + 8);
             cut.insert(cut.end(), sets.begin() + static_cast<std::ptrdiff_t>(pps), sets.end());
             return cut;
         }()},
    };
    // The uncut sets must give a record, or the refusals below would prove nothing.
    ASSERT_FALSE(
        qzmedia::ConfigRecord(qzmedia::VideoCodec::H265, sets.data(), sets.size()).empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(
            qzmedia::ConfigRecord(qzmedia::VideoCodec::H265, c.sets.data(), c.sets.size()).empty());
    }
}

}  // namespace
