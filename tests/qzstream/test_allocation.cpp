// Allocation behaviour, observed through a replacement global operator new:
// construction that runs out of memory at any of its allocations reports
// QZ_ERR_NOMEM and leaks nothing, and input calls allocate nothing.
//
// counting_new.cpp replaces operator new for the whole program, so this is a
// test executable of its own.
#include <gtest/gtest.h>

#include "counting_new.h"
#include "test_util.h"

namespace qztest {
namespace {

const int32_t kStreamTypes[] = {QZ_STREAM_NEW, QZ_STREAM_SH, QZ_STREAM_TOLV};

// Fails the first, second, ... allocation of a coder's construction until one
// succeeds: each failure must report QZ_ERR_NOMEM, leave the host's handle
// alone and leak nothing, and the construction must then succeed. At least the
// object and its output buffer are allocated, so at least two failures are
// injected.
TEST(Allocation, EveryFailedConstructionStepReportsNoMemAndLeaksNothing) {
    for (int32_t type : kStreamTypes) {
        int failures = 0;
        bool built = false;
        for (long step = 1; step < 10 && !built; ++step) {
            QZ_Coder* const hostValue = reinterpret_cast<QZ_Coder*>(0x5678);
            QZ_Coder* coder = hostValue;
            const long live = LiveAllocations();
            const long before = AllocationCount();
            FailAllocationAt(before + step);
            const int32_t status = QZ_CreateObject(0, type, &coder);
            FailAllocationAt(0);
            if (status == QZ_OK) {
                built = true;
                EXPECT_LT(AllocationCount() - before, step) << "the failure was never reached";
                ASSERT_NE(coder, nullptr);
                QZ_DestroyObject(coder);
                EXPECT_EQ(LiveAllocations(), live) << "destroy leaks, type " << type;
                break;
            }
            ++failures;
            EXPECT_EQ(AllocationCount() - before, step) << "type " << type << " step " << step;
            EXPECT_EQ(status, QZ_ERR_NOMEM) << "type " << type << " step " << step;
            EXPECT_EQ(coder, hostValue) << "type " << type << " step " << step;
            EXPECT_EQ(LiveAllocations(), live) << "leak, type " << type << " step " << step;
        }
        EXPECT_TRUE(built) << "construction never succeeded, type " << type;
        EXPECT_GE(failures, 2) << "type " << type;
    }
}

TEST(Allocation, InputCallsAllocateNothing) {
    const Frame video = {
        .encodeType = 4, .rate = 25, .width = 704, .height = 576, .payload = Counting(3000)};
    const Frame sound = {
        .media = QZ_MEDIA_AUDIO, .encodeType = 7, .sampleRate = 8000, .payload = Counting(160)};
    for (int32_t type : kStreamTypes) {
        QZ_Coder* coder = nullptr;
        ASSERT_EQ(QZ_CreateObject(0, type, &coder), QZ_OK);
        const long before = AllocationCount();
        for (uint32_t i = 0; i < 1000; ++i) {
            QZ_FrameInfo rec = Record(video);
            rec.nSubType = i % 25 == 0 ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED;
            rec.nInLen -= i;  // lengths vary, so Sh chunks fall at every offset
            EXPECT_EQ(QZ_InputData(coder, &rec), QZ_OK);
            QZ_FrameInfo audio = Record(sound);
            EXPECT_EQ(QZ_InputData(coder, &audio), QZ_OK);
        }
        EXPECT_EQ(AllocationCount() - before, 0) << "type " << type;
        QZ_DestroyObject(coder);
    }
}

}  // namespace
}  // namespace qztest
