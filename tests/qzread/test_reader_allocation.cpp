// qzread's memory: creation allocates everything at once (and a failure at
// any of its allocations gives NULL and leaks nothing); feeding and reading
// allocate nothing, whatever the pieces.
//
// counting_new.cpp replaces operator new for the whole program, so this is a
// test executable of its own, with the reader's objects linked in.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "counting_new.h"
#include "reader_util.h"
#include "recording.h"

namespace qztest {
namespace {

TEST(ReaderAllocation, EveryFailedCreationStepGivesNullAndLeaksNothing) {
    for (int format : {QZR_FORMAT_AUTO, QZR_FORMAT_TOLV, QZR_FORMAT_NEW, QZR_FORMAT_SH}) {
        int failures = 0;
        for (long step = 1;; ++step) {
            const long live = LiveAllocations();
            FailAllocationAt(AllocationCount() + step);
            QZR_Reader* r = QZR_Create(format);
            FailAllocationAt(0);
            if (r != nullptr) {
                QZR_Destroy(r);
                EXPECT_EQ(LiveAllocations(), live) << "destroy leaks";
                break;
            }
            ++failures;
            EXPECT_EQ(LiveAllocations(), live) << "leak at step " << step;
            ASSERT_LT(step, 10) << "creation never succeeded";
        }
        EXPECT_EQ(failures, 2) << "the reader and its buffer";
    }
}

TEST(ReaderAllocation, CreateReaderReportsNoMemoryAndKeepsTheHandle) {
    static int sentinel;
    QZR_Reader* const untouched = reinterpret_cast<QZR_Reader*>(&sentinel);
    for (long step = 1; step <= 2; ++step) {
        const long live = LiveAllocations();
        QZR_Reader* r = untouched;
        FailAllocationAt(AllocationCount() + step);
        EXPECT_EQ(QZR_CreateReader(QZR_FORMAT_SH, QZR_VERSION_NUMBER, &r), QZR_ERR_NOMEM);
        FailAllocationAt(0);
        EXPECT_EQ(r, untouched);
        EXPECT_EQ(LiveAllocations(), live) << "leak at step " << step;
    }
}

// What docs/qzread.md says a reader takes: its buffer is sized to its format, and
// a detecting reader, which may meet any format, holds the largest.
TEST(ReaderAllocation, MemoryIsSizedToTheFormat) {
    const struct {
        int format;
        long least, most;
    } sizes[] = {
        {QZR_FORMAT_AUTO, 1800000, 1900000},
        {QZR_FORMAT_TOLV, 1800000, 1900000},
        {QZR_FORMAT_NEW, 900000, 950000},
        {QZR_FORMAT_SH, 65551, 70 * 1024},
    };
    for (const auto& s : sizes) {
        const long before = BytesAllocated();
        QZR_Reader* r = QZR_Create(s.format);
        ASSERT_NE(r, nullptr);
        const long bytes = BytesAllocated() - before;
        EXPECT_GE(bytes, s.least) << QZR_FormatName(s.format);
        EXPECT_LE(bytes, s.most) << QZR_FormatName(s.format);
        std::printf("%s reader: %ld bytes\n",
                    s.format == QZR_FORMAT_AUTO ? "detecting" : QZR_FormatName(s.format), bytes);
        QZR_Destroy(r);
    }
}

TEST(ReaderAllocation, FeedingAndReadingAllocateNothing) {
    std::mt19937 rng(5);
    for (int format : {QZR_FORMAT_TOLV, QZR_FORMAT_NEW, QZR_FORMAT_SH}) {
        Bytes stream = LongStream(format, 3, 200, 30000);
        stream[stream.size() / 2] ^= 0x55;  // a problem too
        stream.pop_back();                  // and a truncated end
        QZR_Reader* r = QZR_Create(QZR_FORMAT_AUTO);
        ASSERT_NE(r, nullptr);
        const long before = AllocationCount();
        size_t at = 0;
        size_t events = 0;
        QZR_Packet p;
        QZR_Problem pr;
        while (at < stream.size()) {
            const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 9000);
            ASSERT_EQ(QZR_Feed(r, stream.data() + at, n), QZR_OK);
            while (QZR_Next(r, &p, &pr) > 0) {
                ++events;
            }
            at += n;
        }
        ASSERT_EQ(QZR_End(r), QZR_OK);
        int st;
        while ((st = QZR_Next(r, &p, &pr)) == QZR_PACKET || st == QZR_PROBLEM) {
            ++events;
        }
        EXPECT_EQ(st, QZR_FINISHED);
        EXPECT_EQ(AllocationCount() - before, 0) << QZR_FormatName(format);
        EXPECT_GT(events, 100u);
        QZR_Destroy(r);
    }
}

// A seeker allocates its state and its window when created, and nothing
// after: the span, seeks and the index on a damaged stream.
TEST(SeekerAllocation, CreationAllocatesEverythingAndFailsCleanly) {
    Source src;
    src.data = Make({QZR_FORMAT_SH, {{400, 1500}}});
    src.data[src.data.size() / 3] ^= 0x55;
    src.visible = src.data.size();
    for (long step = 1; step <= 2; ++step) {
        const long live = LiveAllocations();
        QZR_Seeker* s = nullptr;
        FailAllocationAt(AllocationCount() + step);
        EXPECT_EQ(QZR_CreateSeeker(QZR_FORMAT_AUTO, QZR_VERSION_NUMBER, &Source::Read, &src,
                                   src.visible, &s),
                  QZR_ERR_NOMEM);
        FailAllocationAt(0);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(LiveAllocations(), live) << "leak at step " << step;
    }
    const long before = BytesAllocated();
    QZR_Seeker* s = nullptr;
    ASSERT_EQ(
        QZR_CreateSeeker(QZR_FORMAT_AUTO, QZR_VERSION_NUMBER, &Source::Read, &src, src.visible, &s),
        QZR_OK);
    const long bytes = BytesAllocated() - before;
    EXPECT_LT(bytes, 70 * 1024);  // what the header says
    std::printf("seeker: %ld bytes\n", bytes);
    const long count = AllocationCount();
    QZR_Span span;
    ASSERT_EQ(QZR_GetSpan(s, &span), QZR_OK);
    QZR_SeekPoint points[64];
    size_t n = 0;
    ASSERT_EQ(QZR_IndexKeys(s, points, 64, &n), QZR_OK);
    EXPECT_GT(n, 50u);
    for (int64_t t = span.first - 1000; t < span.end + 1000; t += 900) {
        ASSERT_EQ(QZR_SeekKey(s, t, &points[0]), QZR_OK);
    }
    EXPECT_EQ(AllocationCount() - count, 0);
    QZR_DestroySeeker(s);
}

}  // namespace
}  // namespace qztest
