// qzread's 1.1 calls: creation that says why it failed, the names of every
// status, the version, and records that may grow: a host compiled with the
// 1.0 header passes 1.0-sized records, and no reader writes past them. Also
// that a reader sized to its format still holds the format's largest packet.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "reader_util.h"

namespace qztest {
namespace {

TEST(ReaderApi, CreateReaderSaysWhyItFails) {
    struct Case {
        int format;
        unsigned version;
        int status;
    } const cases[] = {
        {QZR_FORMAT_AUTO, QZR_VERSION_NUMBER, QZR_OK},
        {QZR_FORMAT_TOLV, 10000, QZR_OK},  // a 1.0 header
        {QZR_FORMAT_NEW, 10099, QZR_OK},   // any patch of a known minor version
        {QZR_FORMAT_SH, QZR_VERSION_MAJOR * 10000 + QZR_VERSION_MINOR * 100, QZR_OK},
        {7, QZR_VERSION_NUMBER, QZR_ERR_FORMAT},
        {-1, QZR_VERSION_NUMBER, QZR_ERR_FORMAT},
        {QZR_FORMAT_SH, (QZR_VERSION_MAJOR + 1) * 10000, QZR_ERR_VERSION},
        {QZR_FORMAT_SH, QZR_VERSION_MAJOR * 10000 + (QZR_VERSION_MINOR + 1) * 100, QZR_ERR_VERSION},
        {QZR_FORMAT_SH, 9999, QZR_ERR_VERSION},  // major 0
        {QZR_FORMAT_SH, 0, QZR_ERR_VERSION},
        {7, 0, QZR_ERR_FORMAT},  // the format is checked first
    };
    static int sentinel;
    QZR_Reader* const untouched = reinterpret_cast<QZR_Reader*>(&sentinel);
    for (const Case& c : cases) {
        QZR_Reader* r = untouched;
        EXPECT_EQ(QZR_CreateReader(c.format, c.version, &r), c.status)
            << c.format << " " << c.version;
        if (c.status == QZR_OK) {
            EXPECT_NE(r, untouched);
            EXPECT_EQ(QZR_GetFormat(r), c.format);
            QZR_Destroy(r);
        } else {
            EXPECT_EQ(r, untouched) << "written on an error";
        }
    }
    EXPECT_EQ(QZR_CreateReader(QZR_FORMAT_AUTO, QZR_VERSION_NUMBER, nullptr), QZR_ERR_PARAM);
}

TEST(ReaderApi, NamesEveryStatus) {
    const struct {
        int status;
        const char* name;
    } names[] = {
        {QZR_NEED_DATA, "ok / need data"},
        {QZR_PACKET, "packet"},
        {QZR_PROBLEM, "problem"},
        {QZR_FINISHED, "finished"},
        {QZR_ERR_PARAM, "bad parameter"},
        {QZR_ERR_STATE, "call out of order"},
        {QZR_ERR_NOMEM, "out of memory"},
        {QZR_ERR_FORMAT, "unknown format"},
        {QZR_ERR_VERSION, "unsupported header version"},
        {QZR_ERR_READ, "read failed"},
        {QZR_ERR_NOT_A_STREAM, "not a stream"},
        {QZR_ERR_NOT_FOUND, "nothing to seek to"},
    };
    std::set<std::string> seen;
    for (const auto& n : names) {
        EXPECT_STREQ(QZR_StatusName(n.status), n.name);
        EXPECT_TRUE(seen.insert(n.name).second) << n.name;
    }
    for (int other : {4, -9, -100, 1000}) {
        EXPECT_STREQ(QZR_StatusName(other), "?");
    }
}

TEST(ReaderApi, TheLibrarysVersionIsTheHeaders) {
    EXPECT_EQ(QZR_VersionNumber(), static_cast<unsigned>(QZR_VERSION_NUMBER));
    EXPECT_STREQ(QZR_VersionString(), QZR_VERSION_STRING);
    EXPECT_EQ(std::string(QZR_VERSION_STRING), std::to_string(QZR_VERSION_MAJOR) + "." +
                                                   std::to_string(QZR_VERSION_MINOR) + "." +
                                                   std::to_string(QZR_VERSION_PATCH));
}

// The records as the 1.0 header declared them. Today's must begin with them,
// field for field, or a 1.0 host would read its fields in the wrong places.
struct Packet10 {
    uint64_t offset;
    const uint8_t* payload;
    uint32_t payloadSize, size, kind, type, fields, number, packedTime, clock, width, height,
        frameRate, encoding, rateCode, attribute;
};
struct Problem10 {
    uint64_t offset;
    uint64_t length;
    uint32_t kind;
    char message[116];
};
#define QZT_SAME_PLACE(old, now, field) \
    static_assert(offsetof(old, field) == offsetof(now, field), #now "." #field " moved")
QZT_SAME_PLACE(Packet10, QZR_Packet, offset);
QZT_SAME_PLACE(Packet10, QZR_Packet, payload);
QZT_SAME_PLACE(Packet10, QZR_Packet, payloadSize);
QZT_SAME_PLACE(Packet10, QZR_Packet, size);
QZT_SAME_PLACE(Packet10, QZR_Packet, kind);
QZT_SAME_PLACE(Packet10, QZR_Packet, type);
QZT_SAME_PLACE(Packet10, QZR_Packet, fields);
QZT_SAME_PLACE(Packet10, QZR_Packet, number);
QZT_SAME_PLACE(Packet10, QZR_Packet, packedTime);
QZT_SAME_PLACE(Packet10, QZR_Packet, clock);
QZT_SAME_PLACE(Packet10, QZR_Packet, width);
QZT_SAME_PLACE(Packet10, QZR_Packet, height);
QZT_SAME_PLACE(Packet10, QZR_Packet, frameRate);
QZT_SAME_PLACE(Packet10, QZR_Packet, encoding);
QZT_SAME_PLACE(Packet10, QZR_Packet, rateCode);
QZT_SAME_PLACE(Packet10, QZR_Packet, attribute);
QZT_SAME_PLACE(Problem10, QZR_Problem, offset);
QZT_SAME_PLACE(Problem10, QZR_Problem, length);
QZT_SAME_PLACE(Problem10, QZR_Problem, kind);
QZT_SAME_PLACE(Problem10, QZR_Problem, message);
#undef QZT_SAME_PLACE
static_assert(sizeof(Packet10) <= sizeof(QZR_Packet) && sizeof(Problem10) <= sizeof(QZR_Problem),
              "records only grow");

// A 1.0-sized record with guard bytes behind it.
template <typename Old>
struct Guarded {
    alignas(8) unsigned char bytes[sizeof(Old) + 32];
    Guarded() { std::memset(bytes, 0xA5, sizeof bytes); }
    template <typename Now>
    Now* As() {
        return reinterpret_cast<Now*>(bytes);
    }
    Old Record() const {
        Old r;
        std::memcpy(&r, bytes, sizeof r);
        return r;
    }
    bool GuardIntact() const {
        for (size_t i = sizeof(Old); i < sizeof bytes; ++i) {
            if (bytes[i] != 0xA5) {
                return false;
            }
        }
        return true;
    }
};

// A host of the 1.0 header (QZR_Create, or QZR_CreateReader with version
// 1.0) reads a packet and a problem into 1.0-sized records.
TEST(ReaderApi, AnOldSizedRecordStillWorks) {
    Bytes stream = ValidStream(QZR_FORMAT_TOLV);
    stream.resize(45 + 10);  // the key frame, then a cut-short predicted frame
    for (const bool createOld : {true, false}) {
        QZR_Reader* r = nullptr;
        if (createOld) {
            r = QZR_Create(QZR_FORMAT_AUTO);
        } else {
            ASSERT_EQ(QZR_CreateReader(QZR_FORMAT_AUTO, 10000, &r), QZR_OK);
        }
        ASSERT_NE(r, nullptr);
        Guarded<Packet10> packet;
        Guarded<Problem10> problem;
        ASSERT_EQ(QZR_Feed(r, stream.data(), stream.size()), QZR_OK);
        ASSERT_EQ(QZR_Next(r, packet.As<QZR_Packet>(), problem.As<QZR_Problem>()), QZR_PACKET);
        const Packet10 p = packet.Record();
        EXPECT_EQ(p.kind, static_cast<uint32_t>(QZR_KIND_KEY));
        EXPECT_EQ(p.size, 45u);
        EXPECT_EQ(p.width, 704u);
        ASSERT_EQ(p.payloadSize, 5u);
        EXPECT_EQ(std::memcmp(p.payload, "ABCDE", 5), 0);
        EXPECT_EQ(QZR_Next(r, packet.As<QZR_Packet>(), problem.As<QZR_Problem>()), QZR_NEED_DATA);
        ASSERT_EQ(QZR_End(r), QZR_OK);
        ASSERT_EQ(QZR_Next(r, packet.As<QZR_Packet>(), problem.As<QZR_Problem>()), QZR_PROBLEM);
        const Problem10 pr = problem.Record();
        EXPECT_EQ(pr.kind, static_cast<uint32_t>(QZR_PROBLEM_TRUNCATED));
        EXPECT_EQ(pr.offset, 45u);
        EXPECT_NE(std::string(pr.message).find("truncated"), std::string::npos);
        EXPECT_EQ(QZR_Next(r, packet.As<QZR_Packet>(), problem.As<QZR_Problem>()), QZR_FINISHED);
        EXPECT_TRUE(packet.GuardIntact()) << "written past a 1.0 packet record";
        EXPECT_TRUE(problem.GuardIntact()) << "written past a 1.0 problem record";
        QZR_Destroy(r);
    }
}

// A reader of one format holds that format's largest packet, also when it
// is gathered behind the bytes of a damaged candidate still in the buffer.
TEST(ReaderMemory, EachFormatAssemblesItsLargestPacketBehindDamage) {
    const struct {
        int format;
        Frame largest;
        size_t damagedAt;  // a byte of the first packet that makes it damaged
        size_t size;       // of the largest packet
    } cases[] = {
        {QZR_FORMAT_TOLV, {.encodeType = 4, .rate = 25, .payload = Counting(921599)}, 37, 921639},
        {QZR_FORMAT_NEW, {.encodeType = 4, .rate = 25, .payload = Counting(921599)}, 4, 921615},
        {QZR_FORMAT_SH,
         {.media = QZ_MEDIA_AUDIO,
          .encodeType = 14,
          .sampleRate = 8000,
          .payload = Counting(65535)},
         4,
         65551},
    };
    for (const auto& c : cases) {
        Coder coder(c.format);
        // A damaged packet first: TOLV's trailer, New's key byte 4, Sh's
        // reserved byte, each found only once the bytes before it are there.
        Bytes stream = c.format == QZR_FORMAT_SH
                           ? coder.Pack({.rate = 25, .payload = Counting(1024)})
                           : coder.Pack({.encodeType = 4, .payload = FromHex("41 42 43 44 45")});
        stream[c.damagedAt] ^= 0x40;
        const size_t at = stream.size();
        const Bytes big = coder.Pack(c.largest);
        ASSERT_EQ(big.size(), c.size);
        stream.insert(stream.end(), big.begin(), big.end());
        std::vector<size_t> cuts;
        for (size_t cut = 7; cut < stream.size(); cut += 4093) {
            cuts.push_back(cut);
        }
        const Reading r = ReadInPieces(c.format, stream, cuts);
        ASSERT_EQ(r.events.size(), 2u) << r.Describe();
        EXPECT_TRUE(r.events[0].problem);
        EXPECT_EQ(r.events[1].packet.offset, at);
        EXPECT_EQ(r.events[1].payload, c.largest.payload);
    }
}

}  // namespace
}  // namespace qztest
