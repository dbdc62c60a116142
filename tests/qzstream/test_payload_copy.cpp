// The payload copy every coder makes: exact at every placement of source and
// destination, the back-to-front path for the slow window included, and
// nothing written outside the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>

#include "byte_writer.h"

namespace qz {
namespace {

constexpr size_t kPage = 4096;

// A page-aligned block of memory, as the coders' output buffers are.
struct PageBlock {
    explicit PageBlock(size_t n)
        : bytes(static_cast<uint8_t*>(::operator new (n, std::align_val_t{kPage}))), size(n) {}
    ~PageBlock() { ::operator delete (bytes, std::align_val_t{kPage}); }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    uint8_t* bytes;
    size_t size;
};

TEST(PayloadCopy, ExactAtEveryPlacement) {
    // Lengths on both sides of the long-copy limit; destinations at the page
    // offsets the coders' payloads have; sources from just before to just
    // after the slow window, and far from it.
    const size_t kLengths[] = {0, 1, 17, kLongCopy - 1, kLongCopy, kLongCopy + 1, 5000, 70001};
    const size_t kDestinations[] = {0, 8, 16, 24, 28, 32, 40};
    const size_t kDistances[] = {0, 1, 7, 8, 15, 16, 31, 32, 62, 63, 64, 65, 2048, 4095};
    constexpr uint8_t kUntouched = 0xEE;
    for (size_t len : kLengths) {
        // The source ends its own allocation, so a read past it shows under
        // AddressSanitizer; the destination has untouched bytes around it.
        for (size_t dstOffset : kDestinations) {
            for (size_t distance : kDistances) {
                const size_t srcOffset = (dstOffset + kPage - distance) % kPage;
                PageBlock src(srcOffset + len);
                uint8_t* const from = src.bytes + srcOffset;
                for (size_t i = 0; i < len; ++i) {
                    from[i] = static_cast<uint8_t>(i * 7 + i / 251);
                }
                PageBlock dst(kPage + dstOffset + len + 64);
                std::fill(dst.bytes, dst.bytes + dst.size, kUntouched);
                uint8_t* const to = dst.bytes + kPage + dstOffset;
                if (len != 0) {
                    CopyPayload(to, from, len);
                }
                ASSERT_TRUE(std::equal(from, from + len, to))
                    << len << " bytes, destination at " << dstOffset << ", " << distance
                    << " bytes after the source";
                ASSERT_TRUE(std::all_of(dst.bytes, to, [](uint8_t b) { return b == kUntouched; }));
                ASSERT_TRUE(std::all_of(to + len, dst.bytes + dst.size,
                                        [](uint8_t b) { return b == kUntouched; }));
            }
        }
    }
}

}  // namespace
}  // namespace qz
