// Allocation behaviour, observed through a replacement global operator new:
// construction that runs out of memory at any of its allocations reports
// QZ_ERR_NOMEM and leaks nothing, and input calls allocate nothing.
//
// This file replaces operator new for its whole program, so it is built into
// a test executable of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "test_util.h"

namespace {

std::atomic<long> g_allocations{0};  // calls of operator new so far
std::atomic<long> g_live{0};         // allocations not yet released
std::atomic<long> g_failAt{0};       // the call number that throws; 0 = none

void* Allocate(std::size_t size) {
    const long n = ++g_allocations;
    if (g_failAt != 0 && n == g_failAt) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ++g_live;
    return p;
}

void Release(void* p) noexcept {
    if (p != nullptr) {
        --g_live;
        std::free(p);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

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
            const long live = g_live;
            const long before = g_allocations;
            g_failAt = before + step;
            const int32_t status = QZ_CreateObject(0, type, &coder);
            g_failAt = 0;
            if (status == QZ_OK) {
                built = true;
                EXPECT_LT(g_allocations - before, step) << "the failure was never reached";
                ASSERT_NE(coder, nullptr);
                QZ_DestroyObject(coder);
                EXPECT_EQ(g_live, live) << "destroy leaks, type " << type;
                break;
            }
            ++failures;
            EXPECT_EQ(g_allocations - before, step) << "type " << type << " step " << step;
            EXPECT_EQ(status, QZ_ERR_NOMEM) << "type " << type << " step " << step;
            EXPECT_EQ(coder, hostValue) << "type " << type << " step " << step;
            EXPECT_EQ(g_live, live) << "leak, type " << type << " step " << step;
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
        const long before = g_allocations;
        for (uint32_t i = 0; i < 1000; ++i) {
            QZ_FrameInfo rec = Record(video);
            rec.nSubType = i % 25 == 0 ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED;
            rec.nInLen -= i;  // lengths vary, so Sh chunks fall at every offset
            EXPECT_EQ(QZ_InputData(coder, &rec), QZ_OK);
            QZ_FrameInfo audio = Record(sound);
            EXPECT_EQ(QZ_InputData(coder, &audio), QZ_OK);
        }
        EXPECT_EQ(g_allocations - before, 0) << "type " << type;
        QZ_DestroyObject(coder);
    }
}

}  // namespace
}  // namespace qztest
