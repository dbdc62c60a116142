// The packet reader of the host tools: damaged streams give their problem and
// its offset, valid ones read back exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "reader/packet_reader.h"
#include "test_util.h"

namespace qztest {
namespace {

using qztools::DetectFormat;
using qztools::Format;
using qztools::PacketKind;
using qztools::PacketReader;

// The tests build valid streams with the library's own coder, read them with PacketReader and
// check packets, problems and offsets. For the damage table a stream is made, read once unharmed,
// changed in one place by a Mutation and read again, so the offsets in the table depend on the
// exact payload sizes ValidStream uses. Other tests cut the stream at every length, check decoded
// fields and format detection, and split one stream over several reads. A reader remembers the
// last Sh packet number between reads, so tests that need a fresh count construct a new one.
const Bytes kFive = FromHex("41 42 43 44 45");

// A valid stream of three packets per format, made by the library:
//   TOLV  key (45 bytes) at 0, predicted (34) at 45, audio (39) at 79
//   New   key (21) at 0, predicted (10) at 21, audio (11) at 31
//   Sh    video packets at 0, 1040 and 2080 (numbers 1 to 3), audio (19) at 3120
Bytes ValidStream(Format format) {
    const int32_t type = format == Format::Tolv  ? QZ_STREAM_TOLV
                         : format == Format::New ? QZ_STREAM_NEW
                                                 : QZ_STREAM_SH;
    // One coder packs the whole stream, so numbers and clocks run on from packet to packet as they
    // would in a real one.
    Coder coder(type);
    Bytes stream;
    auto add = [&](const Frame& f) {
        const Bytes p = coder.Pack(f);
        stream.insert(stream.end(), p.begin(), p.end());
    };
    const Frame audio = {.media = QZ_MEDIA_AUDIO,
                         .encodeType = 7,
                         .sampleRate = 8000,
                         .payload = FromHex("01 02 03")};
    if (format == Format::Sh) {
        // This single frame becomes all three Sh video packets: 3072 payload bytes are 3 times
        // 1024, and each piece takes 16 more bytes, giving 1040.
        add({.rate = 25, .width = 704, .height = 576, .payload = Counting(3072)});
    } else {
        add({.encodeType = 4, .rate = 25, .width = 704, .height = 576, .payload = kFive});
        add({.subType = 1, .encodeType = 4, .payload = FromHex("10 11")});
    }
    add(audio);
    return stream;
}

using Mutation = std::function<void(Bytes&)>;

// The XOR changes the byte whatever it held, so a case need not know the old value. The position
// must lie inside the stream, as nothing checks it.
Mutation Flip(size_t at) {
    return [at](Bytes& b) { b[at] ^= 0x40; };
}
Mutation Set(size_t at, uint8_t v) {
    return [at, v](Bytes& b) { b[at] = v; };
}
// The count must not exceed the stream's size, or the unsigned subtraction wraps to a huge length.
Mutation Cut(size_t n) {
    return [n](Bytes& b) { b.resize(b.size() - n); };
}
// The length comes from strlen, so the inserted text cannot contain a zero byte.
Mutation Insert(size_t at, const char* text) {
    return [at, text](Bytes& b) {
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), text, text + std::strlen(text));
    };
}
// Rewrites a TOLV header byte and its checksum, so only the field is wrong.
Mutation TolvField(size_t at, uint8_t v) {
    // The position must be below 23 to count in the sum, and it is always in the first packet,
    // since the checksum is rewritten at byte 23 of the stream.
    return [at, v](Bytes& b) {
        b[at] = v;
        uint32_t sum = 0;
        for (size_t i = 0; i < 23; ++i) {
            sum += b[i];
        }
        // Only the low 8 bits of the sum are kept: a sum of 0x1A5 is stored as A5.
        b[23] = static_cast<uint8_t>(sum);
    };
}

struct DamageCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.name; }
    Format format;
    Mutation damage;
    size_t offset;        // of the first problem
    const char* message;  // part of its message
    // Reading goes on after a problem, so this count shows that the reader found its way to the
    // later packets.
    size_t packets;       // packets still read
};

// A plain flip in a TOLV header is caught by the checksum and reported at byte 23; TolvField
// repairs the checksum, so the field's own check answers at or near the field. Truncation is
// reported at the packet's start. For example, setting byte 13 to 1 adds 256 to the length 45, and
// 301 runs past the 118-byte stream. One damaged packet usually leaves one fewer, but a number gap
// or inserted garbage loses none, while cutting 19 + 1 bytes from Sh removes the audio and spoils
// the third video packet.
const DamageCase kDamage[] = {
    {"TolvMagic", Format::Tolv, Flip(0), 0, "start no packet", 2},
    {"TolvType", Format::Tolv, Flip(4), 23, "checksum", 2},
    {"TolvFrameKind", Format::Tolv, Flip(5), 23, "checksum", 2},
    {"TolvFixedBytes", Format::Tolv, Flip(6), 23, "checksum", 2},
    {"TolvSequence", Format::Tolv, Flip(8), 23, "checksum", 2},
    {"TolvLength", Format::Tolv, Flip(12), 23, "checksum", 2},
    {"TolvTime", Format::Tolv, Flip(16), 23, "checksum", 2},
    {"TolvClock", Format::Tolv, Flip(20), 23, "checksum", 2},
    {"TolvExtensionLength", Format::Tolv, Flip(22), 23, "checksum", 2},
    {"TolvChecksum", Format::Tolv, Flip(23), 23, "checksum", 2},
    {"TolvTypeUnknown", Format::Tolv, TolvField(4, 0xAB), 4, "unknown TOLV packet type AB", 2},
    {"TolvFixedBytesWrong", Format::Tolv, TolvField(7, 0x00), 5, "bytes 5-7", 2},
    {"TolvExtensionLengthWrong", Format::Tolv, TolvField(22, 4), 22, "extension length 4", 2},
    {"TolvLengthTooSmall", Format::Tolv, TolvField(12, 20), 12, "below the least 40", 2},
    {"TolvLengthPastEnd", Format::Tolv, TolvField(13, 1), 0, "truncated TOLV packet", 2},
    {"TolvExtensionTag", Format::Tolv, Flip(24), 24, "video extension tags", 2},
    {"TolvAudioTag", Format::Tolv, Flip(79 + 24), 79 + 24, "audio extension tag", 2},
    {"TolvTrailerMagic", Format::Tolv, Flip(37), 37, "trailer magic", 2},
    {"TolvTrailerLength", Format::Tolv, Flip(41), 41, "trailer length", 2},
    {"TolvTruncatedLast", Format::Tolv, Cut(1), 79, "truncated TOLV packet", 2},
    {"TolvHeaderCut", Format::Tolv, Cut(39 - 10), 79, "truncated TOLV header", 2},
    {"TolvGarbageBetween", Format::Tolv, Insert(45, "xyz"), 45, "3 bytes that start no packet", 3},

    {"NewStartCode", Format::New, Flip(2), 0, "start no packet", 2},
    {"NewType", Format::New, Set(3, 0x12), 0, "start no packet", 2},
    {"NewKeyByte4", Format::New, Set(4, 0x05), 4, "byte 4", 2},
    {"NewKeyLengthPastEnd", Format::New, Set(15, 0x01), 0, "truncated New packet", 2},
    {"NewPredictedLength", Format::New, Set(21 + 7, 0x10), 21, "truncated New packet", 2},
    {"NewAudioLength", Format::New, Set(31 + 6, 0x04), 31, "truncated New packet", 2},
    {"NewTruncatedLast", Format::New, Cut(1), 31, "truncated New packet", 2},
    {"NewHeaderCut", Format::New, Cut(11 - 5), 31, "truncated New header", 2},
    {"NewGarbageBetween", Format::New, Insert(21, "garbage"), 21, "7 bytes that start", 3},

    {"ShStartCode", Format::Sh, Set(3, 0xF3), 0, "start no packet", 3},
    {"ShReservedByte", Format::Sh, Set(1040 + 4, 0x01), 1040 + 4, "reserved bits", 3},
    {"ShSizeWordLowBits", Format::Sh, Set(6, 0x61), 4, "reserved bits", 3},
    {"ShNumberGap", Format::Sh, Set(1040 + 12, 7), 1040 + 12, "packet number 7, expected 2", 4},
    {"ShAudioZeroBytes", Format::Sh, Set(3120 + 9, 0x01), 3120 + 9, "header byte 9", 3},
    {"ShAudioLength", Format::Sh, Set(3120 + 7, 0x01), 3120, "truncated Sh audio packet", 3},
    {"ShTruncatedVideo", Format::Sh, Cut(19 + 1), 2080, "truncated Sh video packet", 2},
    {"ShGarbageBetween", Format::Sh, Insert(2080, "\x01\x02"), 2080, "2 bytes that start", 4},
};

class ReaderDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(ReaderDamage, ReportsTheProblemAndItsOffset) {
    const DamageCase& c = GetParam();
    Bytes stream = ValidStream(c.format);
    // Without this check, a problem already present in the undamaged stream could pass for the one
    // the mutation causes.
    ASSERT_TRUE(PacketReader(c.format).Read(stream.data(), stream.size()).ok());
    c.damage(stream);
    // A copy exactly as long as the data, so a read past it shows under ASan.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size()]);
    std::copy(stream.begin(), stream.end(), exact.get());

    // A second reader is needed: the first has already counted Sh packets 1 to 3 and would report
    // packet 1 as a gap.
    const qztools::ReadResult r = PacketReader(c.format).Read(exact.get(), stream.size());
    ASSERT_FALSE(r.problems.empty());
    // Only the first problem is compared, because one damaged spot may lead to further ones.
    EXPECT_EQ(r.problems.front().offset, c.offset) << r.problems.front().message;
    EXPECT_NE(r.problems.front().message.find(c.message), std::string::npos)
        << r.problems.front().message;
    EXPECT_EQ(r.packets.size(), c.packets);
}

INSTANTIATE_TEST_SUITE_P(Reader, ReaderDamage, testing::ValuesIn(kDamage),
                         [](const auto& info) { return info.param.name; });

TEST(Reader, EveryPrefixReadsWithoutProblemsOnlyAtPacketBoundaries) {
    for (Format f : {Format::Tolv, Format::New, Format::Sh}) {
        const Bytes stream = ValidStream(f);
        const qztools::ReadResult whole = PacketReader(f).Read(stream.data(), stream.size());
        ASSERT_TRUE(whole.ok());
        std::vector<size_t> boundaries;
        for (const qztools::Packet& p : whole.packets) {
            // These are end offsets; for TOLV they are 45, 79 and 118.
            boundaries.push_back(p.offset + p.size);
        }
        // Length 0 is left out because an empty read has no problems although it is not in the
        // list of boundaries.
        for (size_t n = 1; n <= stream.size(); ++n) {
            const Bytes prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            const bool boundary =
                std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
            // The comparison works both ways: a TOLV prefix of 45 bytes must read without
            // problems, and those of 44 and 46 must not.
            EXPECT_EQ(PacketReader(f).Read(prefix.data(), n).ok(), boundary)
                << qztools::FormatName(f) << " prefix " << n;
        }
    }
}

TEST(Reader, DecodesTheFields) {
    const Bytes tolv = ValidStream(Format::Tolv);
    const qztools::ReadResult r = PacketReader(Format::Tolv).Read(tolv.data(), tolv.size());
    ASSERT_EQ(r.packets.size(), 3u);
    const qztools::Packet& key = r.packets[0];
    EXPECT_EQ(key.kind, PacketKind::Key);
    EXPECT_EQ(qztools::FormatDateTime(qztools::UnpackDateTime(*key.packedTime)),
              "2013-09-06 06:50:56");
    EXPECT_EQ(*key.clock, 20);
    EXPECT_EQ(*key.width, 704u);
    EXPECT_EQ(*key.height, 576u);
    EXPECT_EQ(*key.frameRate, 25u);
    // The 24-byte header and 8 bytes of extension come first. The payload then ends at 37, where
    // the trailer starts, and 8 trailer bytes complete the 45.
    EXPECT_EQ(key.payloadOffset, 32u);
    EXPECT_EQ(key.payloadSize, 5u);
    const qztools::Packet& audio = r.packets[2];
    EXPECT_EQ(audio.kind, PacketKind::Audio);
    EXPECT_EQ(qztools::SampleRateFromCode(*audio.rateCode), 8000u);
    // A code with no rate gives 0, so callers can tell it from a real rate.
    EXPECT_EQ(qztools::SampleRateFromCode(0), 0u);
    EXPECT_EQ(qztools::SampleRateFromCode(10), 0u);
}

TEST(Reader, ShNumbersRunOnAcrossReads) {
    const Bytes sh = ValidStream(Format::Sh);
    PacketReader reader(Format::Sh);
    EXPECT_TRUE(reader.Read(sh.data(), 1040).ok());
    // This piece begins with packet number 2, so it reads without problems only if the reader kept
    // the 1 from the read before.
    EXPECT_TRUE(reader.Read(sh.data() + 1040, sh.size() - 1040, 1040).ok());
    // Reading packet 1 again is a gap: 1 after 3.
    const qztools::ReadResult again = reader.Read(sh.data(), 1040);
    ASSERT_EQ(again.problems.size(), 1u);
    EXPECT_EQ(again.problems[0].message, "packet number 1, expected 4");
}

TEST(Reader, DetectsTheFormat) {
    for (Format f : {Format::Tolv, Format::New, Format::Sh}) {
        const Bytes stream = ValidStream(f);
        EXPECT_EQ(DetectFormat(stream.data(), stream.size()), f) << qztools::FormatName(f);
    }
    // Both New and Sh audio begin 00 00 01 F0: the reading with fewer problems wins.
    Coder sh(QZ_STREAM_SH);
    // The audio packet stands alone, with no video before it to give the format away.
    const Bytes shAudio = sh.Pack({.media = QZ_MEDIA_AUDIO, .payload = Counting(40)});
    EXPECT_EQ(DetectFormat(shAudio.data(), shAudio.size()), Format::Sh);
    Coder nw(QZ_STREAM_NEW);
    const Bytes newAudio = nw.Pack({.media = QZ_MEDIA_AUDIO, .payload = Counting(40)});
    EXPECT_EQ(DetectFormat(newAudio.data(), newAudio.size()), Format::New);
    const Bytes junk = FromHex("12 34 56");
    EXPECT_FALSE(DetectFormat(junk.data(), junk.size()).has_value());
    EXPECT_FALSE(DetectFormat(nullptr, 0).has_value());
    // Empty input has no detectable format, yet reading it in a given format is not a problem.
    EXPECT_TRUE(PacketReader(Format::Tolv).Read(nullptr, 0).ok());
}

}  // namespace
}  // namespace qztest
