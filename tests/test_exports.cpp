// The export layer: argument checks, stream types, and what it leaves alone.
#include <gtest/gtest.h>

#include <climits>

#include "test_util.h"

namespace qztest {
namespace {

// The tests call the exported functions with edge arguments and check two things: the returned
// status and what was written into the caller's own variables. Handles, output pointers and
// lengths are preset to marker values first, so a slot left alone looks different from one set to
// null or zero. The table cases make one QZ_InputData call each on a new TOLV coder, and the last
// test packs a frame after a refused call to see whether the coder's state moved.
QZ_Coder* const kHostHandle = reinterpret_cast<QZ_Coder*>(0x1234);
const uint8_t kHostOut = 0;
constexpr int32_t kHostLen = 777;

TEST(CreateObject, UnsupportedStreamTypesGiveNullAndOk) {
    for (int32_t type : {0, 1, 2, 3, 6, 7, 9, 16, -1, -4, -5, -8, INT_MIN, INT_MAX}) {
        // A non-null start value proves that the call stores null; a slot that began as null would
        // pass even if it were never written.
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
    // 0, 9 and -1 would give QZ_OK with a valid slot, so the slot check has to win over the type
    // check.
    for (int32_t type : {0, QZ_STREAM_NEW, QZ_STREAM_SH, QZ_STREAM_TOLV, 9, -1}) {
        EXPECT_EQ(QZ_CreateObject(0, type, nullptr), QZ_ERR_PARAM) << type;
    }
}

TEST(DestroyObject, NullIsIgnored) {
    QZ_DestroyObject(nullptr);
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

// Three outcomes are kept apart. A parameter error leaves the record's outputs as preset, an
// unknown media value returns QZ_OK with length 0 and an unmoved pointer, and a refusal by the
// coder also returns QZ_OK but shows in nOutLen. TOLV adds 40 bytes to this video and 36 to audio,
// so 5 audio bytes give 41.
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
    // Lengths over the limit get only 16 real bytes, which is enough as long as the call is
    // refused before it reads the payload.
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
    // Addresses are compared, not contents, and the equality also fails when the pointer moves in
    // a case that should leave it.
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
    EXPECT_EQ(packet[20], 40);
}

}  // namespace
}  // namespace qztest
