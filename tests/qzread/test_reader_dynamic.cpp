// A host that loads the built qzread library at run time (qzread.dll under
// Wine in the Windows builds) and finds its calls by name: the library it
// loads is the version of the header, says why creation fails, and serves a
// host of the 1.0 header, whose records are the 1.0 size, without writing
// past them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qzread.h"
#include "shared_library.h"
#include "test_util.h"

namespace qztest {
namespace {

class ReaderDynamicLoad : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_lib.Loaded()) << "cannot load " << QZREAD_LIBRARY_FILE; }

    // The call of that name, failing the test when the library lacks it.
    template <typename Fn>
    Fn Find(const char* name) {
        const Fn fn = m_lib.Find<Fn>(name);
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    SharedLibrary m_lib{QZREAD_LIBRARY_FILE};
};

TEST_F(ReaderDynamicLoad, TheLoadedLibraryIsTheHeadersVersion) {
    const auto number = Find<decltype(&QZR_VersionNumber)>("QZR_VersionNumber");
    const auto text = Find<decltype(&QZR_VersionString)>("QZR_VersionString");
    ASSERT_TRUE(number != nullptr && text != nullptr);
    EXPECT_EQ(number(), static_cast<unsigned>(QZR_VERSION_NUMBER));
    EXPECT_STREQ(text(), QZR_VERSION_STRING);
}

// The 1.2 calls are there by name, and a seeker is refused to a host of an
// earlier header, whose records it does not know.
TEST_F(ReaderDynamicLoad, TheRandomAccessCallsAreThere) {
    for (const char* name :
         {"QZR_PackedSeconds", "QZR_FrameTime", "QZR_CreateSeeker", "QZR_DestroySeeker",
          "QZR_SetSourceSize", "QZR_GetSeekerFormat", "QZR_SeekerBytesRead", "QZR_GetSpan",
          "QZR_SeekKey", "QZR_SeekFrame", "QZR_IndexKeys"}) {
        EXPECT_NE(m_lib.Find<void (*)()>(name), nullptr) << name;
    }
    const auto create = Find<decltype(&QZR_CreateSeeker)>("QZR_CreateSeeker");
    ASSERT_NE(create, nullptr);
    QZR_Seeker* s = nullptr;
    const QZR_ReadAt read = [](void*, uint64_t, void*, size_t, size_t* got) {
        *got = 0;
        return 0;
    };
    EXPECT_EQ(create(QZR_FORMAT_AUTO, 10100, read, nullptr, 0, &s), QZR_ERR_VERSION);
    EXPECT_EQ(s, nullptr);
}

TEST_F(ReaderDynamicLoad, CreationSaysWhyItFails) {
    const auto create = Find<decltype(&QZR_CreateReader)>("QZR_CreateReader");
    const auto name = Find<decltype(&QZR_StatusName)>("QZR_StatusName");
    ASSERT_TRUE(create != nullptr && name != nullptr);
    QZR_Reader* r = nullptr;
    EXPECT_EQ(create(7, QZR_VERSION_NUMBER, &r), QZR_ERR_FORMAT);
    EXPECT_STREQ(name(QZR_ERR_FORMAT), "unknown format");
    EXPECT_EQ(create(QZR_FORMAT_SH, QZR_VERSION_NUMBER + 100, &r), QZR_ERR_VERSION);
    EXPECT_EQ(r, nullptr);
}

// The 45-byte TOLV key frame with the payload ABCDE, then 10 bytes of the
// next packet, cut short by the end.
TEST_F(ReaderDynamicLoad, AHostOfTheFirstHeaderReadsIntoItsRecords) {
    const auto create = Find<decltype(&QZR_Create)>("QZR_Create");
    const auto feed = Find<decltype(&QZR_Feed)>("QZR_Feed");
    const auto end = Find<decltype(&QZR_End)>("QZR_End");
    const auto next = Find<decltype(&QZR_Next)>("QZR_Next");
    const auto destroy = Find<decltype(&QZR_Destroy)>("QZR_Destroy");
    ASSERT_TRUE(create && feed && end && next && destroy);
    Bytes stream = FromHex(
        "54 4F 4C 56 FD 00 00 FF 07 00 00 00 2D 00 00 00 B8 6C 4C 36 14 00 08 37 "
        "80 02 58 48 81 00 08 19 41 42 43 44 45 74 6F 6C 76 2D 00 00 00");
    stream.insert(stream.end(), stream.begin(), stream.begin() + 10);

    // The 1.0 records were as large as today's: a 1.0 host's end where
    // today's do. Bytes past them must stay as they were.
    alignas(8) unsigned char packet[sizeof(QZR_Packet) + 16];
    alignas(8) unsigned char problem[sizeof(QZR_Problem) + 16];
    std::memset(packet, 0xA5, sizeof packet);
    std::memset(problem, 0xA5, sizeof problem);
    auto* p = reinterpret_cast<QZR_Packet*>(packet);
    auto* pr = reinterpret_cast<QZR_Problem*>(problem);

    QZR_Reader* r = create(QZR_FORMAT_AUTO);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(feed(r, stream.data(), stream.size()), QZR_OK);
    ASSERT_EQ(next(r, p, pr), QZR_PACKET);
    EXPECT_EQ(p->kind, static_cast<uint32_t>(QZR_KIND_KEY));
    ASSERT_EQ(p->payloadSize, 5u);
    EXPECT_EQ(std::memcmp(p->payload, "ABCDE", 5), 0);
    EXPECT_EQ(next(r, p, pr), QZR_NEED_DATA);
    ASSERT_EQ(end(r), QZR_OK);
    ASSERT_EQ(next(r, p, pr), QZR_PROBLEM);
    EXPECT_EQ(pr->kind, static_cast<uint32_t>(QZR_PROBLEM_TRUNCATED));
    EXPECT_EQ(pr->offset, 45u);
    EXPECT_EQ(next(r, p, pr), QZR_FINISHED);
    destroy(r);
    for (size_t i = sizeof(QZR_Packet); i < sizeof packet; ++i) {
        ASSERT_EQ(packet[i], 0xA5) << "written past the packet record at " << i;
    }
    for (size_t i = sizeof(QZR_Problem); i < sizeof problem; ++i) {
        ASSERT_EQ(problem[i], 0xA5) << "written past the problem record at " << i;
    }
}

}  // namespace
}  // namespace qztest
