// A host that loads the built library at run time by file name and finds the
// three exports by name (LoadLibrary and GetProcAddress on Windows, dlopen and
// dlsym elsewhere), then packs a frame of every format through them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "shared_library.h"
#include "test_util.h"

namespace qztest {
namespace {

class DynamicLoad : public testing::Test {
  protected:
    void SetUp() override {
        std::printf("record size %u, library %s\n", static_cast<unsigned>(sizeof(QZ_FrameInfo)),
                    QZSTREAM_LIBRARY_FILE);
        ASSERT_TRUE(m_lib.Loaded()) << "cannot load " << QZSTREAM_LIBRARY_FILE;
        m_create = m_lib.Find<QZ_CreateObject_fn>("QZ_CreateObject");
        m_input = m_lib.Find<QZ_InputData_fn>("QZ_InputData");
        m_destroy = m_lib.Find<QZ_DestroyObject_fn>("QZ_DestroyObject");
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_input, nullptr);
        ASSERT_NE(m_destroy, nullptr);
    }
    // Packs f with a fresh coder of streamType; returns the packet.
    Bytes Pack(int32_t streamType, const Frame& f) {
        QZ_Coder* coder = nullptr;
        EXPECT_EQ(m_create(0, streamType, &coder), QZ_OK);
        EXPECT_NE(coder, nullptr);
        if (coder == nullptr) {
            return {};
        }
        QZ_FrameInfo rec = Record(f);
        EXPECT_EQ(m_input(coder, &rec), QZ_OK);
        Bytes packet;
        if (rec.nOutLen > 0) {
            packet.assign(rec.pOutData, rec.pOutData + rec.nOutLen);
        }
        m_destroy(coder);
        return packet;
    }

    SharedLibrary m_lib{QZSTREAM_LIBRARY_FILE};
    QZ_CreateObject_fn m_create = nullptr;
    QZ_InputData_fn m_input = nullptr;
    QZ_DestroyObject_fn m_destroy = nullptr;
};

const Frame kKey = {.encodeType = 4,
                    .seq = 7,
                    .rate = 25,
                    .width = 704,
                    .height = 576,
                    .payload = FromHex("41 42 43 44 45")};

TEST_F(DynamicLoad, Tolv) {
    EXPECT_EQ(ToHex(Pack(QZ_STREAM_TOLV, kKey)),
              "54 4F 4C 56 FD 00 00 FF 07 00 00 00 2D 00 00 00 B8 6C 4C 36 14 00 08 37 "
              "80 02 58 48 81 00 08 19 41 42 43 44 45 74 6F 6C 76 2D 00 00 00");
}

TEST_F(DynamicLoad, New) {
    EXPECT_EQ(ToHex(Pack(QZ_STREAM_NEW, kKey)),
              "00 00 01 FD 00 19 58 48 B8 6C 4C 36 05 00 00 00 41 42 43 44 45");
}

TEST_F(DynamicLoad, Sh) {
    Frame f = kKey;
    f.payload = Counting(1024);
    const Bytes packet = Pack(QZ_STREAM_SH, f);
    ASSERT_EQ(packet.size(), 1040u);
    EXPECT_EQ(ToHex(packet.data(), 16), "00 00 01 F2 00 C8 60 49 B8 6C 4C 36 01 00 00 00");
    EXPECT_TRUE(std::equal(f.payload.begin(), f.payload.end(), packet.begin() + 16));
}

// The library built on its own reads the record with the layout this host
// compiled: every byte of a record filled with a sentinel pattern, padding
// and reserved fields included, is as it was after the call, except pOutData
// and nOutLen.
TEST_F(DynamicLoad, WritesOnlyTheTwoOutputFields) {
    const Bytes payload = Counting(100);
    for (int32_t type : {QZ_STREAM_NEW, QZ_STREAM_SH, QZ_STREAM_TOLV}) {
        for (uint32_t media : {QZ_MEDIA_VIDEO, QZ_MEDIA_AUDIO}) {
            QZ_FrameInfo rec;
            std::memset(&rec, 0xA5, sizeof rec);
            rec.nMediaType = media;
            rec.nSubType = QZ_FRAME_KEY;
            rec.nEncodeType = 4;
            rec.pInData = payload.data();
            rec.nInLen = static_cast<uint32_t>(payload.size());
            rec.nSampleRate = 8000;
            unsigned char before[sizeof rec];
            std::memcpy(before, &rec, sizeof rec);

            QZ_Coder* coder = nullptr;
            ASSERT_EQ(m_create(0, type, &coder), QZ_OK);
            ASSERT_NE(coder, nullptr);
            EXPECT_EQ(m_input(coder, &rec), QZ_OK);
            m_destroy(coder);

            // Sh video of 100 bytes waits for more; every other call packs.
            EXPECT_EQ(rec.nOutLen > 0, type != QZ_STREAM_SH || media == QZ_MEDIA_AUDIO)
                << type << " " << media;
            unsigned char after[sizeof rec];
            std::memcpy(after, &rec, sizeof rec);
            for (size_t i = 0; i < sizeof rec; ++i) {
                const bool output = (i >= offsetof(QZ_FrameInfo, pOutData) &&
                                     i < offsetof(QZ_FrameInfo, pOutData) + sizeof rec.pOutData) ||
                                    (i >= offsetof(QZ_FrameInfo, nOutLen) &&
                                     i < offsetof(QZ_FrameInfo, nOutLen) + sizeof rec.nOutLen);
                if (!output) {
                    EXPECT_EQ(after[i], before[i]) << "byte " << i << ", " << type << " " << media;
                }
            }
        }
    }
}

}  // namespace
}  // namespace qztest
