// qzread on damaged and valid streams: every problem with its offset and
// kind, valid streams read back exactly, the contract of each call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "reader_util.h"

namespace qztest {
namespace {

using Mutation = std::function<void(Bytes&)>;

// Xor with a single bit always changes the byte, whatever it held, so the damage cannot turn out
// to be no change.
Mutation Flip(size_t at) {
    return [at](Bytes& b) { b[at] ^= 0x40; };
}
// Unlike Flip, this changes nothing if the byte already holds v, so v must differ from the valid
// stream's byte.
Mutation Set(size_t at, uint8_t v) {
    return [at, v](Bytes& b) { b[at] = v; };
}
// n must not exceed the stream's size, or the unsigned subtraction wraps to a huge length.
Mutation Cut(size_t n) {
    return [n](Bytes& b) { b.resize(b.size() - n); };
}
// The length comes from strlen, so the inserted text cannot contain a zero byte. Offsets after the
// insertion move up by that length.
Mutation Insert(size_t at, const char* text) {
    return [at, text](Bytes& b) {
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), text, text + std::strlen(text));
    };
}
// Rewrites a TOLV header byte and its checksum, so only the field is wrong.
Mutation TolvField(size_t at, uint8_t v) {
    // Works on the packet at offset 0, with at from 0 to 22. Byte 23 takes the low eight bits of
    // the sum of bytes 0 to 22, so the reader gets past its checksum and meets the wrong field
    // itself.
    return [at, v](Bytes& b) {
        b[at] = v;
        uint32_t sum = 0;
        for (size_t i = 0; i < 23; ++i) {
            sum += b[i];
        }
        b[23] = static_cast<uint8_t>(sum);
    };
}

// One way to damage ValidStream and what the reader must then report. Offsets count from the start
// of the damaged stream.
struct DamageCase {
    const char* name;
    // Lets GoogleTest print a failing case by its name.
    friend std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.name; }
    int format;
    Mutation damage;
    size_t offset;        // of the first problem
    uint32_t kind;        // its kind
    const char* message;  // part of its message
    size_t packets;       // packets still read
};

constexpr int kTolv = QZR_FORMAT_TOLV;
constexpr int kNew = QZR_FORMAT_NEW;
constexpr int kSh = QZR_FORMAT_SH;
constexpr uint32_t kStart = QZR_PROBLEM_NOT_A_START;
constexpr uint32_t kSum = QZR_PROBLEM_CHECKSUM;
constexpr uint32_t kLength = QZR_PROBLEM_LENGTH;
constexpr uint32_t kType = QZR_PROBLEM_UNKNOWN_TYPE;
constexpr uint32_t kField = QZR_PROBLEM_FIELD;
constexpr uint32_t kGap = QZR_PROBLEM_NUMBER_GAP;
constexpr uint32_t kCut = QZR_PROBLEM_TRUNCATED;

// Offsets build on the layout of ValidStream: 79 + 24 is the first byte after the 24-byte header
// of the TOLV audio packet at 79, and Cut(39 - 10) leaves 10 of that packet's 39 bytes.
// TolvField(13, 1) raises the length 45 by 256 to 301, past the 118 bytes there are, hence a
// truncation. Plain flips in bytes 4 to 22 all report byte 23, since the checksum fails before the
// field is judged.
const DamageCase kDamage[] = {
    {"TolvMagic", kTolv, Flip(0), 0, kStart, "45 bytes that start no packet", 2},
    {"TolvType", kTolv, Flip(4), 23, kSum, "checksum", 2},
    {"TolvFrameKind", kTolv, Flip(5), 23, kSum, "checksum", 2},
    {"TolvFixedBytes", kTolv, Flip(6), 23, kSum, "checksum", 2},
    {"TolvSequence", kTolv, Flip(8), 23, kSum, "checksum", 2},
    {"TolvLength", kTolv, Flip(12), 23, kSum, "checksum", 2},
    {"TolvTime", kTolv, Flip(16), 23, kSum, "checksum", 2},
    {"TolvClock", kTolv, Flip(20), 23, kSum, "checksum", 2},
    {"TolvExtensionLength", kTolv, Flip(22), 23, kSum, "checksum", 2},
    {"TolvChecksum", kTolv, Flip(23), 23, kSum, "checksum 70, bytes 0-22 sum to 30", 2},
    {"TolvTypeUnknown", kTolv, TolvField(4, 0xAB), 4, kType, "unknown TOLV packet type AB", 2},
    {"TolvFixedBytesWrong", kTolv, TolvField(7, 0x00), 5, kField, "bytes 5-7", 2},
    {"TolvExtensionLengthWrong", kTolv, TolvField(22, 4), 22, kLength, "extension length 4", 2},
    {"TolvLengthTooSmall", kTolv, TolvField(12, 20), 12, kLength, "below the least 40", 2},
    {"TolvLengthPastEnd", kTolv, TolvField(13, 1), 0, kCut, "truncated TOLV packet", 2},
    {"TolvLengthAboveMost", kTolv, TolvField(15, 1), 12, kLength, "above the most 921639", 2},
    {"TolvExtensionTag", kTolv, Flip(24), 24, kField, "video extension tags", 2},
    {"TolvAudioTag", kTolv, Flip(79 + 24), 79 + 24, kField, "audio extension tag", 2},
    {"TolvTrailerMagic", kTolv, Flip(37), 37, kField, "trailer magic", 2},
    {"TolvTrailerLength", kTolv, Flip(41), 41, kLength, "trailer length", 2},
    {"TolvTruncatedLast", kTolv, Cut(1), 79, kCut, "truncated TOLV packet: 39 bytes needed, 38", 2},
    {"TolvHeaderCut", kTolv, Cut(39 - 10), 79, kCut, "truncated TOLV header", 2},
    {"TolvMagicCut", kTolv, Cut(39 - 3), 79, kStart, "3 bytes that start no packet", 2},
    {"TolvGarbageBetween", kTolv, Insert(45, "xyz"), 45, kStart, "3 bytes that start no packet", 3},

    {"NewStartCode", kNew, Flip(2), 0, kStart, "start no packet", 2},
    {"NewType", kNew, Set(3, 0x12), 0, kStart, "start no packet", 2},
    {"NewKeyByte4", kNew, Set(4, 0x05), 4, kField, "byte 4 is 05", 2},
    {"NewKeyLengthPastEnd", kNew, Set(13, 0x01), 0, kCut, "truncated New packet", 2},
    {"NewKeyLengthAboveMost", kNew, Set(15, 0x01), 12, kLength, "above the most 921599", 2},
    {"NewPredictedLength", kNew, Set(21 + 5, 0x01), 21, kCut, "truncated New packet", 2},
    {"NewPredictedAboveMost", kNew, Set(21 + 7, 0x10), 25, kLength, "above the most", 2},
    {"NewAudioLength", kNew, Set(31 + 6, 0x04), 31, kCut, "truncated New packet", 2},
    {"NewTruncatedLast", kNew, Cut(1), 31, kCut, "truncated New packet", 2},
    {"NewHeaderCut", kNew, Cut(11 - 5), 31, kCut, "truncated New header", 2},
    {"NewGarbageBetween", kNew, Insert(21, "garbage"), 21, kStart, "7 bytes that start", 3},

    {"ShStartCode", kSh, Set(3, 0xF3), 0, kStart, "start no packet", 3},
    {"ShReservedByte", kSh, Set(1040 + 4, 0x01), 1040 + 4, kField, "reserved bits", 3},
    {"ShSizeWordLowBits", kSh, Set(6, 0x61), 4, kField, "reserved bits", 3},
    {"ShNumberGap", kSh, Set(1040 + 12, 7), 1040 + 12, kGap, "packet number 7, expected 2", 4},
    {"ShAudioZeroBytes", kSh, Set(3120 + 9, 0x01), 3120 + 9, kField, "header byte 9", 3},
    {"ShAudioLength", kSh, Set(3120 + 7, 0x01), 3120, kCut, "truncated Sh audio packet", 3},
    {"ShTruncatedVideo", kSh, Cut(19 + 1), 2080, kCut, "truncated Sh video packet", 2},
    {"ShGarbageBetween", kSh, Insert(2080, "\x01\x02"), 2080, kStart, "2 bytes that start", 4},
};

class ReaderDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(ReaderDamage, ReportsTheProblemItsKindAndOffset) {
    const DamageCase& c = GetParam();
    Bytes stream = ValidStream(c.format);
    // The undamaged stream must read without problems first, or the problem found below might not
    // come from the damage.
    ASSERT_EQ(ReadWhole(c.format, stream).Problems(), 0u);
    c.damage(stream);

    const Reading r = ReadWhole(c.format, stream);
    const ReadEvent* first = r.FirstProblem();
    // Must stop the test on null, because the lines below read through the pointer.
    ASSERT_NE(first, nullptr) << r.Describe();
    EXPECT_EQ(first->issue.offset, c.offset) << first->issue.message;
    EXPECT_EQ(first->issue.kind, c.kind) << first->issue.message;
    // A search for part of the message, so a table row need give just the words and numbers that
    // matter to it.
    EXPECT_NE(std::string(first->issue.message).find(c.message), std::string::npos)
        << first->issue.message;
    // Shows that the reader finds its way again: damage to the first of three TOLV packets still
    // leaves two, and garbage between packets loses none.
    EXPECT_EQ(r.Packets(), c.packets) << r.Describe();
}

// The damaged streams split at every byte, and fed a byte at a time, read as
// they do whole.
TEST_P(ReaderDamage, ReadsTheSameInAnySplit) {
    const DamageCase& c = GetParam();
    Bytes stream = ValidStream(c.format);
    c.damage(stream);
    // This text holds offsets, kinds, messages and payload hashes, so a split that changed any of
    // them would show.
    const std::string whole = ReadWhole(c.format, stream).Describe();
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        ASSERT_EQ(ReadInPieces(c.format, stream, {cut}).Describe(), whole) << "cut at " << cut;
    }
    std::vector<size_t> bytes;
    // Cuts at 1 up to size - 1; ReadInPieces adds the end itself, which makes every piece one byte
    // long.
    for (size_t i = 1; i < stream.size(); ++i) {
        bytes.push_back(i);
    }
    EXPECT_EQ(ReadInPieces(c.format, stream, bytes).Describe(), whole);
}

// The case name becomes part of the test name, so names in the table must be unique and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Reader, ReaderDamage, testing::ValuesIn(kDamage),
                         [](const auto& info) { return info.param.name; });

TEST(Reader, EveryPrefixEndsCleanOnlyAtPacketBoundaries) {
    for (int f : {kTolv, kNew, kSh}) {
        const Bytes stream = ValidStream(f);
        const Reading whole = ReadWhole(f, stream);
        ASSERT_EQ(whole.Problems(), 0u);
        std::vector<uint64_t> boundaries;
        for (const ReadEvent& e : whole.events) {
            // The offset just past a packet: 45, 79 and 118 for the TOLV stream.
            boundaries.push_back(e.packet.offset + e.packet.size);
        }
        // Starts at 1 because the empty prefix also reads without problems, yet is not in the list
        // of packet ends.
        for (size_t n = 1; n <= stream.size(); ++n) {
            const Bytes prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            const bool boundary =
                std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
            // Compares two truth values, so it fails both when a cut packet goes unreported and
            // when a whole one brings a problem.
            EXPECT_EQ(ReadWhole(f, prefix).Problems() == 0, boundary)
                << QZR_FormatName(f) << " prefix " << n;
        }
    }
}

TEST(Reader, DecodesTheFields) {
    const Reading r = ReadWhole(kTolv, ValidStream(kTolv));
    ASSERT_EQ(r.events.size(), 3u);
    const QZR_Packet& key = r.events[0].packet;
    EXPECT_EQ(key.kind, uint32_t{QZR_KIND_KEY});
    EXPECT_EQ(key.type, 0xFDu);
    // The time travels packed in one number, so it is unpacked before its parts are compared.
    const QZR_Time t = QZR_UnpackTime(key.packedTime);
    EXPECT_EQ(std::vector<uint32_t>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
              std::vector<uint32_t>({2013, 9, 6, 6, 50, 56}));
    EXPECT_EQ(key.clock, 20u);
    EXPECT_EQ(key.width, 704u);
    EXPECT_EQ(key.height, 576u);
    EXPECT_EQ(key.frameRate, 25u);
    // The encoding code in the packet is not the encodeType given to the Coder: ValidStream packs
    // this frame with 4 and the reader reports 8.
    EXPECT_EQ(key.encoding, 8u);
    EXPECT_EQ(ToHex(r.events[0].payload), "41 42 43 44 45");
    EXPECT_EQ(r.events[1].packet.fields & QZR_HAS_SIZE, 0u) << "predicted frames carry no size";
    const QZR_Packet& audio = r.events[2].packet;
    EXPECT_EQ(audio.kind, uint32_t{QZR_KIND_AUDIO});
    EXPECT_EQ(QZR_SampleRateHz(audio.rateCode), 8000u);
    // Codes without a known sample rate, here 0 and 10, give 0 Hz.
    EXPECT_EQ(QZR_SampleRateHz(0), 0u);
    EXPECT_EQ(QZR_SampleRateHz(10), 0u);

    const Reading sh = ReadWhole(kSh, ValidStream(kSh));
    // Three video packets from one frame, then the audio packet.
    ASSERT_EQ(sh.events.size(), 4u);
    // 704 is below 1024, so the remainder is 704 itself.
    EXPECT_EQ(sh.events[0].packet.width, 704u % 1024);
    EXPECT_EQ(sh.events[0].packet.height, 576u);
    EXPECT_EQ(sh.events[2].packet.number, 3u);
    const Bytes video = Counting(3072);
    // The third packet carries the last third of the frame, bytes 2048 to 3071.
    EXPECT_EQ(sh.events[2].payload, Bytes(video.begin() + 2048, video.end()));
    EXPECT_STREQ(QZR_KindName(QZR_KIND_CHUNK), "video");
    EXPECT_STREQ(QZR_KindName(99), "?");
}

TEST(Reader, DetectsTheFormat) {
    for (int f : {kTolv, kNew, kSh}) {
        EXPECT_EQ(ReadWhole(QZR_FORMAT_AUTO, ValidStream(f)).format, f) << QZR_FormatName(f);
        // Detection waits for enough bytes, whatever the pieces.
        const Bytes stream = ValidStream(f);
        // Pieces of 1, 1, 1 and 2 bytes, then the rest. The text begins with the format's name, so
        // this compares the detected format along with the events.
        EXPECT_EQ(ReadInPieces(QZR_FORMAT_AUTO, stream, {1, 2, 3, 5}).Describe(),
                  ReadWhole(f, stream).Describe());
    }
    // Both New and Sh audio begin 00 00 01 F0: the reading with fewer problems wins.
    Coder sh(QZ_STREAM_SH);
    // One audio packet on its own, so no video packet can help the reader decide.
    const Bytes shAudio = sh.Pack({.media = QZ_MEDIA_AUDIO, .payload = Counting(40)});
    EXPECT_EQ(ReadWhole(QZR_FORMAT_AUTO, shAudio).format, kSh);
    Coder nw(QZ_STREAM_NEW);
    const Bytes newAudio = nw.Pack({.media = QZ_MEDIA_AUDIO, .payload = Counting(40)});
    EXPECT_EQ(ReadWhole(QZR_FORMAT_AUTO, newAudio).format, kNew);

    // Input that fits no format gives a single problem for the whole of it, and the format stays
    // undecided.
    const Reading junk = ReadWhole(QZR_FORMAT_AUTO, FromHex("12 34 56 78 9A"));
    EXPECT_EQ(junk.format, QZR_FORMAT_AUTO);
    ASSERT_EQ(junk.events.size(), 1u);
    EXPECT_EQ(junk.events[0].issue.kind, uint32_t{QZR_PROBLEM_NOT_A_STREAM});
    // Empty input is no problem, with or without a format given.
    EXPECT_TRUE(ReadWhole(QZR_FORMAT_AUTO, {}).events.empty());
    EXPECT_TRUE(ReadWhole(kTolv, {}).events.empty());
}

TEST(Reader, ShNumbersRunOnAcrossPieces) {
    const Bytes sh = ValidStream(kSh);
    Bytes twice = sh;
    twice.insert(twice.end(), sh.begin(), sh.begin() + 1040);  // packet 1 again: 1 after 3
    // The pieces end after packet 1 and after the audio packet, so the count must survive two
    // feeds. Audio takes no number: after 3 the reader still expects 4.
    const Reading r = ReadInPieces(kSh, twice, {1040, 3139});
    ASSERT_EQ(r.Problems(), 1u);
    EXPECT_STREQ(r.FirstProblem()->issue.message, "packet number 1, expected 4");
    EXPECT_EQ(r.Packets(), 5u) << "the packet after a gap is still valid";
}

TEST(Reader, HandsOutWholePacketsWithoutCopying) {
    const Bytes stream = ValidStream(kTolv);
    // Cut inside the predicted frame (45 to 79): only that one is assembled.
    const Reading r = ReadInPieces(kTolv, stream, {60});
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_FALSE(r.events[0].copied);
    EXPECT_TRUE(r.events[1].copied);
    EXPECT_FALSE(r.events[2].copied);
}

// The largest packet any format carries arrives in small pieces and is
// assembled; one byte more than any writer can carry is a length problem.
TEST(Reader, AssemblesTheLargestPacket) {
    Coder coder(QZ_STREAM_TOLV);
    const Bytes big = coder.Pack({.encodeType = 4, .rate = 25, .payload = Counting(921599)});
    // 921599 payload bytes and 40 more: a 24-byte header, 8 bytes of video extension and 8 of
    // trailer.
    ASSERT_EQ(big.size(), 921639u);
    std::vector<size_t> cuts;
    // Gives 225 cuts, all inside the packet, so the packet has to be gathered over 226 feeds.
    for (size_t at = 4093; at < big.size(); at += 4093) {
        cuts.push_back(at);
    }
    const Reading r = ReadInPieces(kTolv, big, cuts);
    ASSERT_EQ(r.events.size(), 1u) << r.Describe();
    EXPECT_EQ(r.events[0].payload, Counting(921599));
    EXPECT_TRUE(r.events[0].copied);
}

TEST(Reader, ReportsATruncatedEndOnlyAtTheEnd) {
    const Bytes stream = ValidStream(kNew);
    QZR_Reader* r = QZR_Create(kNew);
    ASSERT_NE(r, nullptr);
    QZR_Packet p;
    QZR_Problem pr;
    // Feeds 41 of the 42 bytes, leaving the audio packet at 31 one byte short. The stream must
    // stay alive while the reader works through it.
    ASSERT_EQ(QZR_Feed(r, stream.data(), stream.size() - 1), QZR_OK);
    EXPECT_EQ(QZR_Next(r, &p, &pr), QZR_PACKET);
    EXPECT_EQ(QZR_Next(r, &p, &pr), QZR_PACKET);
    EXPECT_EQ(QZR_Next(r, &p, &pr), QZR_NEED_DATA) << "the audio packet may still come";
    EXPECT_EQ(QZR_End(r), QZR_OK);
    // The same missing byte becomes a problem once QZR_End says that nothing more will come.
    ASSERT_EQ(QZR_Next(r, &p, &pr), QZR_PROBLEM);
    EXPECT_EQ(pr.kind, uint32_t{QZR_PROBLEM_TRUNCATED});
    EXPECT_EQ(pr.offset, 31u);
    EXPECT_EQ(QZR_Next(r, &p, &pr), QZR_FINISHED);
    // The finished state lasts: asking again gives the same answer.
    EXPECT_EQ(QZR_Next(r, &p, &pr), QZR_FINISHED);
    QZR_Destroy(r);
}

TEST(Reader, RefusesMisuseAndChangesNothing) {
    // Neither number is a format code, so no reader is made.
    EXPECT_EQ(QZR_Create(7), nullptr);
    EXPECT_EQ(QZR_Create(-1), nullptr);
    QZR_Destroy(nullptr);
    QZR_Packet p;
    QZR_Problem pr;
    EXPECT_EQ(QZR_Feed(nullptr, "x", 1), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_End(nullptr), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_Next(nullptr, &p, &pr), QZR_ERR_PARAM);
    // These two have no error status to return, so a null reader gives the neutral values.
    EXPECT_EQ(QZR_GetFormat(nullptr), QZR_FORMAT_AUTO);
    EXPECT_EQ(QZR_BytesRead(nullptr), 0u);

    const Bytes stream = ValidStream(kTolv);
    QZR_Reader* r = QZR_Create(kTolv);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(QZR_Next(r, &p, &pr), QZR_NEED_DATA) << "nothing fed yet";
    // A null pointer is refused when it comes with a size, but accepted as an empty piece when the
    // size is 0.
    EXPECT_EQ(QZR_Feed(r, nullptr, 3), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_Feed(r, nullptr, 0), QZR_OK);
    EXPECT_EQ(QZR_Next(r, &p, &pr), QZR_NEED_DATA);
    ASSERT_EQ(QZR_Feed(r, stream.data(), stream.size()), QZR_OK);
    // From here until the loop below the whole piece is still unread, which makes both another
    // feed and the end come too early.
    EXPECT_EQ(QZR_Feed(r, stream.data(), stream.size()), QZR_ERR_STATE) << "piece not used up";
    EXPECT_EQ(QZR_End(r), QZR_ERR_STATE);
    // A refused call must not use up a packet; the count of three after the loop would fall short
    // if it did.
    EXPECT_EQ(QZR_Next(r, nullptr, &pr), QZR_ERR_PARAM);
    EXPECT_EQ(QZR_Next(r, &p, nullptr), QZR_ERR_PARAM);
    int packets = 0;
    int st;
    while ((st = QZR_Next(r, &p, &pr)) == QZR_PACKET) {
        ++packets;
    }
    EXPECT_EQ(st, QZR_NEED_DATA);
    EXPECT_EQ(packets, 3) << "the refused calls changed nothing";
    // Ending twice is allowed, while feeding after the end is refused.
    EXPECT_EQ(QZR_End(r), QZR_OK);
    EXPECT_EQ(QZR_End(r), QZR_OK);
    EXPECT_EQ(QZR_Feed(r, stream.data(), 1), QZR_ERR_STATE) << "after the end";
    EXPECT_EQ(QZR_Next(r, &p, &pr), QZR_FINISHED);
    // The stream's bytes count once, though it was offered again in refused feeds.
    EXPECT_EQ(QZR_BytesRead(r), stream.size());
    QZR_Destroy(r);
}

}  // namespace
}  // namespace qztest
