// qzdump's remuxer driven directly, in memory, on what real streams hand it:
// Sh chunks that each end their own allocation (as a packet at the end of a
// read window does), and key frames whose parameter sets are damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/file_util.h"
#include "dump/decoder_check.h"
#include "dump/remux.h"
#include "media/parameter_sets.h"
#include "qzread.h"

namespace {

std::vector<uint8_t> Sample(const char* name) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(qztools::ReadFile(std::string(QZSTREAM_SAMPLES_DIR) + "/" + name, bytes, error))
        << error;
    return bytes;
}

struct MemoryRemux {
    std::vector<uint8_t> memory;
    std::unique_ptr<qztools::Remuxer> remuxer;

    MemoryRemux(int format, const char* container) {
        qztools::RemuxOptions options;
        options.output = std::string("out.") + container;
        options.memory = &memory;
        std::string error;
        remuxer = qztools::OpenRemuxer(options, error);
        EXPECT_TRUE(remuxer) << error;
        remuxer->SetStreamFormat(format);
    }

    // Hands over one packet whose payload is an allocation of its exact size.
    bool Add(uint32_t kind, const uint8_t* data, size_t size) {
        std::unique_ptr<uint8_t[]> payload(new uint8_t[size]);
        std::copy(data, data + size, payload.get());
        QZR_Packet p{};
        p.kind = kind;
        p.payload = payload.get();
        p.payloadSize = static_cast<uint32_t>(size);
        return remuxer->Add(p);
    }
};

// An H.264 frame boundary in the last 64 bytes of a chunk once made libavcodec's
// parser copy past the chunk's end. Shifting the stream by 64 bytes at a time
// puts every boundary there once.
TEST(Remux, ShChunksAreReadOnlyWithinThemselves) {
    const std::vector<uint8_t> video = Sample("testsrc-352x288-25fps.h264");
    for (size_t shift = 0; shift < 1024; shift += 64) {
        SCOPED_TRACE(shift);
        std::vector<uint8_t> stream(shift, 0);  // zero bytes before a start code are allowed
        stream.insert(stream.end(), video.begin(), video.end());
        MemoryRemux run(QZR_FORMAT_SH, "mkv");
        for (size_t at = 0; at + 1024 <= stream.size(); at += 1024) {
            ASSERT_TRUE(run.Add(QZR_KIND_CHUNK, stream.data() + at, 1024));
        }
        ASSERT_TRUE(run.remuxer->Finish()) << run.remuxer->Error();
        EXPECT_GT(run.memory.size(), 1000u);
    }
}

// A key frame whose SPS is damaged is skipped; the next good one starts the
// video. A stream of only damaged ones has no video to write.
TEST(Remux, KeyFramesWithDamagedParameterSetsAreSkipped) {
    const std::vector<uint8_t> good = Sample("testsrc-352x288-25fps.h264");
    std::vector<uint8_t> bad = good;
    const uint8_t sps[] = {0, 0, 1, 0x67};
    auto at = std::search(bad.begin(), bad.end(), sps, sps + 4);
    ASSERT_NE(at, bad.end());
    std::fill(at + 7, at + 12, uint8_t{0x01});  // an SPS id far out of range
    struct Case {
        const char* name;
        std::vector<const std::vector<uint8_t>*> frames;
        bool video;
    } cases[] = {
        {"good", {&good}, true},
        {"damaged then good", {&bad, &bad, &good}, true},
        {"damaged only", {&bad, &bad}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRemux run(QZR_FORMAT_TOLV, "mp4");
        for (const std::vector<uint8_t>* frame : c.frames) {
            ASSERT_TRUE(run.Add(QZR_KIND_KEY, frame->data(), frame->size()));
        }
        EXPECT_EQ(run.remuxer->Finish(), c.video) << run.remuxer->Error();
        EXPECT_EQ(run.remuxer->Progress().rfind(c.video ? "1 video" : "0 video", 0), 0u)
            << run.remuxer->Progress();
    }
}

// A key frame with more parameter sets of a kind than the codec configuration
// record counts (31 H.264 SPS, 16 H.265 VPS or SPS) made Matroska refuse the
// header, and the whole remux failed: it is skipped like a damaged one.
TEST(Remux, KeyFramesWithMoreSetsThanTheConfigurationCountsAreSkipped) {
    struct Case {
        const char* name;
        const char* sample;
        std::vector<uint8_t> unit;  // the start of the set repeated
        size_t total;               // sets of its kind in the frame
        bool kept;
    } cases[] = {
        {"31 H.264 SPS", "testsrc-352x288-25fps.h264", {0, 0, 0, 1, 0x67}, 31, true},
        {"32 H.264 SPS", "testsrc-352x288-25fps.h264", {0, 0, 0, 1, 0x67}, 32, false},
        {"16 H.265 SPS", "testsrc-352x288-25fps.h265", {0, 0, 0, 1, 0x42, 0x01}, 16, true},
        {"17 H.265 SPS", "testsrc-352x288-25fps.h265", {0, 0, 0, 1, 0x42, 0x01}, 17, false},
        {"17 H.265 VPS", "testsrc-352x288-25fps.h265", {0, 0, 0, 1, 0x40, 0x01}, 17, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> good = Sample(c.sample);
        const auto at = std::search(good.begin(), good.end(), c.unit.begin(), c.unit.end());
        ASSERT_NE(at, good.end());
        const auto end = std::search(at + 4, good.end(), c.unit.begin(), c.unit.begin() + 4);
        size_t there = 0;  // (the sample repeats its sets at each IDR picture)
        for (auto u = at; u != good.end();
             u = std::search(u + 1, good.end(), c.unit.begin(), c.unit.end())) {
            ++there;
        }
        ASSERT_LT(there, c.total);
        std::vector<uint8_t> many(good.begin(), end);
        for (size_t i = there; i < c.total; ++i) {
            many.insert(many.end(), at, end);
        }
        many.insert(many.end(), end, good.end());
        MemoryRemux run(QZR_FORMAT_TOLV, "mkv");
        ASSERT_TRUE(run.Add(QZR_KIND_KEY, many.data(), many.size()));
        ASSERT_TRUE(run.Add(QZR_KIND_KEY, good.data(), good.size()));
        ASSERT_TRUE(run.remuxer->Finish()) << run.remuxer->Error();
        EXPECT_EQ(run.remuxer->Progress().rfind(c.kept ? "2 video" : "1 video", 0), 0u)
            << run.remuxer->Progress();
    }
}

// An H.265 parameter set in a unit libavcodec's decoder passes over (a layer
// above the base, a header it rejects) goes unchecked by ParameterSetsParse,
// yet the muxers parse it for their codec configuration and trust its counts
// (one of 2^32 reference pictures took minutes): it is left out.
TEST(Remux, ParameterSetsTheDecoderPassesOverAreLeftOut) {
    const std::vector<uint8_t> frame = Sample("testsrc-352x288-25fps.h265");
    const uint8_t sps[] = {0, 0, 0, 1, 0x42, 0x01};
    const auto at = std::search(frame.begin(), frame.end(), sps, sps + 6);
    ASSERT_NE(at, frame.end());
    const auto end = std::search(at + 4, frame.end(), sps, sps + 4);
    struct Case {
        const char* name;
        uint8_t header[2];
        bool kept;
    } cases[] = {
        {"base layer", {0x42, 0x01}, true},     {"layer 1", {0x42, 0x09}, false},
        {"layer 28", {0x42, 0xE6}, false},      {"temporal id plus 1 of 0", {0x42, 0x00}, false},
        {"forbidden bit", {0xC2, 0x01}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second SPS after the stream's own, in a unit with that header.
        std::vector<uint8_t> copy(at, end);
        copy[4] = c.header[0];
        copy[5] = c.header[1];
        copy.back() ^= 0x01;  // told apart from the stream's own SPS
        std::vector<uint8_t> damaged(frame.begin(), end);
        damaged.insert(damaged.end(), copy.begin(), copy.end());
        damaged.insert(damaged.end(), end, frame.end());
        const std::vector<uint8_t> sets =
            qzmedia::ParameterSets(qzmedia::VideoCodec::H265, damaged.data(), damaged.size());
        const bool kept =
            std::search(sets.begin(), sets.end(), copy.begin() + 4, copy.end()) != sets.end();
        EXPECT_EQ(kept, c.kept);
        EXPECT_NE(std::search(sets.begin(), sets.end(), at + 4, end), sets.end());
        EXPECT_TRUE(qztools::ParameterSetsParse(qzmedia::VideoCodec::H265, sets));
    }
}

// A key frame whose SPS is followed by 300 KB of 0x55 before the next unit:
// decoders read the SPS and pass over the rest, and so does the remux (the
// bytes after the set's end are left out of the codec configuration).
TEST(Remux, AnSpsWithTrailingBytesIsReadForWhatItHolds) {
    struct Case {
        const char* sample;
        std::vector<uint8_t> sps;
        const char* container;
    } cases[] = {
        {"testsrc-352x288-25fps.h264", {0, 0, 0, 1, 0x67}, "mkv"},
        {"testsrc-352x288-25fps.h264", {0, 0, 0, 1, 0x67}, "mp4"},
        {"testsrc-352x288-25fps.h265", {0, 0, 0, 1, 0x42, 0x01}, "mkv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + " in " + c.container);
        const std::vector<uint8_t> good = Sample(c.sample);
        const auto at = std::search(good.begin(), good.end(), c.sps.begin(), c.sps.end());
        ASSERT_NE(at, good.end());
        const uint8_t start[] = {0, 0, 1};
        const auto end = std::search(at + 4, good.end(), start, start + 3);
        std::vector<uint8_t> junk(good.begin(), end);
        junk.insert(junk.end(), 300000, 0x55);
        junk.insert(junk.end(), end, good.end());
        MemoryRemux run(QZR_FORMAT_TOLV, c.container);
        ASSERT_TRUE(run.Add(QZR_KIND_KEY, junk.data(), junk.size()));
        ASSERT_TRUE(run.remuxer->Finish()) << run.remuxer->Error();
        EXPECT_EQ(run.remuxer->Progress().rfind("1 video", 0), 0u) << run.remuxer->Progress();
    }
}

// The ADTS frames of an AAC file, each with its header.
std::vector<std::vector<uint8_t>> AdtsFrames(const std::vector<uint8_t>& aac) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + 7 <= aac.size();) {
        const size_t n =
            ((aac[at + 3] & 3u) << 11) | (size_t{aac[at + 4]} << 3) | (aac[at + 5] >> 5);
        if (n < 7 || at + n > aac.size()) {
            break;
        }
        frames.emplace_back(aac.begin() + static_cast<std::ptrdiff_t>(at),
                            aac.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return frames;
}

// Rewrites an ADTS header to 22,050 Hz and 5 channels.
void Reconfigure(std::vector<uint8_t>& frame) {
    frame[2] = static_cast<uint8_t>((frame[2] & 0xC2) | (7u << 2) | 1u);
    frame[3] = static_cast<uint8_t>((frame[3] & 0x3F) | 0x40);
}

// One ADTS header that differs from the frames on both sides of it is
// damage: that frame is skipped and the audio goes on. A change that lasts
// is a change (which Matroska cannot follow: the audio ends there).
TEST(Remux, OneDamagedAdtsHeaderKeepsTheAudioAfterIt) {
    const std::vector<std::vector<uint8_t>> frames = AdtsFrames(Sample("tone-440hz-16khz.aac"));
    ASSERT_GT(frames.size(), 40u);
    const size_t total = frames.size();
    struct Case {
        const char* name;
        std::vector<size_t> reconfigured;
        const char* container;
        size_t written;
        bool complete;
    } cases[] = {
        {"none", {}, "mkv", total, true},
        {"one damaged", {20}, "mkv", total - 1, false},
        {"one damaged, in MPEG-TS", {20}, "ts", total - 1, false},
        {"two apart", {10, 30}, "mkv", total - 2, false},
        {"the last one", {total - 1}, "mkv", total - 1, false},
        {"a change that lasts", {20, 21, 22}, "mkv", 20, false},
        {"a change that lasts, in MPEG-TS", {20, 21, 22}, "ts", total, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRemux run(QZR_FORMAT_NEW, c.container);
        for (size_t i = 0; i < frames.size(); ++i) {
            std::vector<uint8_t> frame = frames[i];
            if (std::find(c.reconfigured.begin(), c.reconfigured.end(), i) !=
                c.reconfigured.end()) {
                Reconfigure(frame);
            }
            ASSERT_TRUE(run.Add(QZR_KIND_AUDIO, frame.data(), frame.size()));
        }
        run.remuxer->Finish();
        EXPECT_EQ(run.remuxer->Progress(),
                  "0 video frames, " + std::to_string(c.written) + " audio frames");
        EXPECT_EQ(run.remuxer->Complete(), c.complete);
    }
}

}  // namespace
