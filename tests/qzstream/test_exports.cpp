// The export layer: argument checks, stream types, and what it leaves alone.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "test_util.h"

namespace qztest {
namespace {

QZ_Coder* const kHostHandle = reinterpret_cast<QZ_Coder*>(0x1234);
const uint8_t kHostOut = 0;
constexpr int32_t kHostLen = 777;

TEST(CreateObject, UnsupportedStreamTypesGiveNullAndOk) {
    for (int32_t type : {0, 1, 2, 3, 6, 7, 9, 16, -1, -4, -5, -8, INT_MIN, INT_MAX}) {
        QZ_Coder* coder = kHostHandle;
        EXPECT_EQ(QZ_CreateObject(0, type, &coder), QZ_OK) << type;
        EXPECT_EQ(coder, nullptr) << type;
    }
}

TEST(CreateObject, SupportedStreamTypesGiveAHandleWhateverTheReservedValue) {
    for (int32_t type : {QZ_STREAM_NEW, QZ_STREAM_SH, QZ_STREAM_TOLV}) {
        for (uint32_t reserved : {0u, 1u, 0xFFFFFFFFu}) {
            QZ_Coder* coder = nullptr;
            EXPECT_EQ(QZ_CreateObject(reserved, type, &coder), QZ_OK) << type;
            EXPECT_NE(coder, nullptr) << type;
            QZ_DestroyObject(coder);
        }
    }
}

TEST(CreateObject, NullHandleSlotIsAParamErrorForEveryType) {
    for (int32_t type : {0, QZ_STREAM_NEW, QZ_STREAM_SH, QZ_STREAM_TOLV, 9, -1}) {
        EXPECT_EQ(QZ_CreateObject(0, type, nullptr), QZ_ERR_PARAM) << type;
    }
}

// QZ_InputData on a TOLV coder with a host record whose outputs were preset.
struct InputCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const InputCase& c) { return os << c.name; }
    bool nullCoder;
    bool nullRecord;
    uint32_t media;
    uint32_t len;  // nInLen; the payload is that long when it is at most the limit
    int32_t status;
    int32_t outLen;   // nOutLen afterwards
    bool outDataSet;  // pOutData moved to the coder's buffer
};

const InputCase kInputCases[] = {
    {"NullCoder", true, false, QZ_MEDIA_VIDEO, 5, QZ_ERR_PARAM, kHostLen, false},
    {"NullRecord", false, true, QZ_MEDIA_VIDEO, 5, QZ_ERR_PARAM, kHostLen, false},
    {"LargestInputReachesCoder", false, false, QZ_MEDIA_VIDEO, QZ_MAX_INPUT_LEN, QZ_OK,
     QZ_MAX_INPUT_LEN + 40, true},
    {"InputOneOverLimit", false, false, QZ_MEDIA_VIDEO, QZ_MAX_INPUT_LEN + 1, QZ_ERR_PARAM,
     kHostLen, false},
    {"AudioOverLimit", false, false, QZ_MEDIA_AUDIO, QZ_MAX_INPUT_LEN + 1, QZ_ERR_PARAM, kHostLen,
     false},
    {"InputLengthAllOnes", false, false, QZ_MEDIA_VIDEO, 0xFFFFFFFFu, QZ_ERR_PARAM, kHostLen,
     false},
    {"MediaZeroCallsNothing", false, false, 0, 5, QZ_OK, 0, false},
    {"MediaThreeCallsNothing", false, false, 3, 5, QZ_OK, 0, false},
    {"MediaAllOnesCallsNothing", false, false, 0xFFFFFFFFu, 5, QZ_OK, 0, false},
    {"EmptyVideoIsRefusedByCoder", false, false, QZ_MEDIA_VIDEO, 0, QZ_OK, QZ_OUT_REFUSED, true},
    {"EmptyAudioIsRefusedByCoder", false, false, QZ_MEDIA_AUDIO, 0, QZ_OK, QZ_OUT_REFUSED, true},
    {"Audio", false, false, QZ_MEDIA_AUDIO, 5, QZ_OK, 41, true},
};

class InputData : public testing::TestWithParam<InputCase> {};

TEST_P(InputData, ChecksArgumentsAndStoresResult) {
    const InputCase& c = GetParam();
    Coder coder(QZ_STREAM_TOLV);
    const Bytes payload = Counting(c.len <= QZ_MAX_INPUT_LEN ? c.len : 16);
    const Frame frame = {.media = c.media, .encodeType = 4, .rate = 25, .width = 352};
    QZ_FrameInfo rec = Record(frame);
    rec.pInData = payload.data();
    rec.nInLen = c.len;
    rec.pOutData = &kHostOut;
    rec.nOutLen = kHostLen;

    const int32_t status =
        QZ_InputData(c.nullCoder ? nullptr : coder.get(), c.nullRecord ? nullptr : &rec);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(rec.nOutLen, c.outLen);
    EXPECT_EQ(rec.pOutData != &kHostOut, c.outDataSet);
}

INSTANTIATE_TEST_SUITE_P(Exports, InputData, testing::ValuesIn(kInputCases),
                         [](const auto& info) { return info.param.name; });

TEST(InputData, RejectedCallLeavesCoderStateAlone) {
    Coder coder(QZ_STREAM_TOLV);
    const Bytes payload = {1};
    const Frame key = {.encodeType = 4, .rate = 50, .width = 352, .payload = payload};
    QZ_FrameInfo rec = Record(key);
    rec.nInLen = QZ_MAX_INPUT_LEN + 1;
    EXPECT_EQ(QZ_InputData(coder.get(), &rec), QZ_ERR_PARAM);
    // Still the default rate: the first packet's clock reads 40, not 20.
    const Bytes packet = coder.Pack({.subType = 1, .payload = payload});
    ASSERT_EQ(packet.size(), 33u);
    EXPECT_EQ(packet[20], 40);
}

}  // namespace
}  // namespace qztest

namespace qztest {
namespace {

// Input inside the coder's own output buffer would be copied onto itself: it
// is a bad argument, which changes neither the record nor the coder.
const int32_t kStreamTypes[] = {QZ_STREAM_NEW, QZ_STREAM_SH, QZ_STREAM_TOLV};

const Frame kVideo = {
    .encodeType = 4, .rate = 25, .width = 704, .height = 576, .payload = Counting(1500)};
const Frame kSound = {
    .media = QZ_MEDIA_AUDIO, .encodeType = 14, .sampleRate = 8000, .payload = Counting(160, 0x40)};

// Packs kVideo and kSound, then next, and returns next's packet.
Bytes PackAfterPrimers(Coder& coder, const Frame& next) {
    coder.Pack(kVideo);
    coder.Pack(kSound);
    return coder.Pack(next);
}

TEST(InputData, LastPacketFedBackIsAParamErrorForEveryCoder) {
    for (int32_t type : kStreamTypes) {
        for (uint32_t media : {QZ_MEDIA_VIDEO, QZ_MEDIA_AUDIO}) {
            Coder coder(type);
            QZ_FrameInfo video = Record(kVideo);
            ASSERT_GT(coder.Input(video), 0) << type;
            QZ_FrameInfo sound = Record(kSound);
            ASSERT_GT(coder.Input(sound), 0) << type;
            const QZ_FrameInfo& last = media == QZ_MEDIA_VIDEO ? video : sound;

            QZ_FrameInfo rec = Record(media == QZ_MEDIA_VIDEO ? kVideo : kSound);
            rec.pInData = last.pOutData;
            rec.nInLen = static_cast<uint32_t>(last.nOutLen);
            const QZ_FrameInfo before = rec;
            EXPECT_EQ(QZ_InputData(coder.get(), &rec), QZ_ERR_PARAM) << type << " " << media;
            EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0) << type << " " << media;

            // The coder is where a twin that never saw the bad call is.
            const Frame after = {
                .subType = 1, .encodeType = 4, .rate = 25, .payload = Counting(2100, 9)};
            Coder twin(type);
            EXPECT_EQ(ToHex(coder.Pack(after)), ToHex(PackAfterPrimers(twin, after)))
                << type << " " << media;
        }
    }
}

// Where the input starts, from the output buffer's start, and how long it is.
struct OverlapCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const OverlapCase& c) { return os << c.name; }
    ptrdiff_t offset;
    uint32_t len;
    int32_t status;
};

constexpr ptrdiff_t kBufferSize = 1048576;

const OverlapCase kOverlaps[] = {
    {"AtTheStartWithNoBytes", 0, 0, QZ_ERR_PARAM},
    {"AtTheLastByte", kBufferSize - 1, 1, QZ_ERR_PARAM},
    {"InsideWithNoBytes", 4096, 0, QZ_ERR_PARAM},
    {"BeforeReachingIntoIt", -5, 6, QZ_ERR_PARAM},
    {"FarBeforeReachingIntoIt", 1 - static_cast<ptrdiff_t>(QZ_MAX_INPUT_LEN), QZ_MAX_INPUT_LEN,
     QZ_ERR_PARAM},
    {"JustPastTheEndWithNoBytes", kBufferSize, 0, QZ_OK},
};

class Overlap : public testing::TestWithParam<OverlapCase> {};

// Only the addresses are compared: no case reads outside the buffer, since
// the rejected ones are never read and the accepted one has no bytes.
TEST_P(Overlap, IsRejectedExactly) {
    const OverlapCase& c = GetParam();
    for (int32_t type : kStreamTypes) {
        Coder coder(type);
        QZ_FrameInfo sound = Record(kSound);
        ASSERT_GT(coder.Input(sound), 0);
        const uint8_t* buffer = sound.pOutData;  // audio packets start the buffer

        QZ_FrameInfo rec = Record(kSound);
        rec.pInData = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(buffer) +
                                                       static_cast<uintptr_t>(c.offset));
        rec.nInLen = c.len;
        rec.nOutLen = 777;
        EXPECT_EQ(QZ_InputData(coder.get(), &rec), c.status) << type;
        if (c.status != QZ_OK) {
            EXPECT_EQ(rec.nOutLen, 777) << type;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, Overlap, testing::ValuesIn(kOverlaps),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qztest
