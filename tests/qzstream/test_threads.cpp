// Several threads at once, each driving its own coders of every type: coders
// share nothing, so every thread gets exactly its own packets. Run under
// ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace qztest {
namespace {

// Packs a thread-specific sequence with one coder of each type and returns
// the first mismatch, or an empty string.
std::string DriveCoders(uint8_t id) {
    QZ_Coder* tolv = nullptr;
    QZ_Coder* nw = nullptr;
    QZ_Coder* sh = nullptr;
    if (QZ_CreateObject(0, QZ_STREAM_TOLV, &tolv) != QZ_OK ||
        QZ_CreateObject(0, QZ_STREAM_NEW, &nw) != QZ_OK ||
        QZ_CreateObject(0, QZ_STREAM_SH, &sh) != QZ_OK) {
        return "create failed";
    }
    std::string error;
    const Bytes payload = Counting(700, id);  // 700 bytes: Sh carries across calls
    Bytes shChunks;
    for (uint32_t i = 0; i < 300 && error.empty(); ++i) {
        const Frame frame = {
            .subType = i % 10 == 0 ? 0u : 1u, .encodeType = 4, .seq = i, .rate = 25};
        QZ_FrameInfo rec = Record(frame);
        rec.pInData = payload.data();
        rec.nInLen = static_cast<uint32_t>(payload.size());

        QZ_FrameInfo t = rec;
        if (QZ_InputData(tolv, &t) != QZ_OK || t.nOutLen != (i % 10 == 0 ? 740 : 732) ||
            t.pOutData[8] != static_cast<uint8_t>(i) ||
            !std::equal(payload.begin(), payload.end(), t.pOutData + (i % 10 == 0 ? 32 : 24)) ||
            t.pOutData[20] != static_cast<uint8_t>((i + 1) * 40)) {
            error = "TOLV packet " + std::to_string(i);
        }
        QZ_FrameInfo n = rec;
        if (QZ_InputData(nw, &n) != QZ_OK || n.nOutLen != (i % 10 == 0 ? 716 : 708) ||
            !std::equal(payload.begin(), payload.end(), n.pOutData + (i % 10 == 0 ? 16 : 8))) {
            error = "New packet " + std::to_string(i);
        }
        QZ_FrameInfo s = rec;
        if (QZ_InputData(sh, &s) != QZ_OK || s.nOutLen % 1040 != 0) {
            error = "Sh packet " + std::to_string(i);
        }
        for (int32_t at = 0; at < s.nOutLen; at += 1040) {
            shChunks.insert(shChunks.end(), s.pOutData + at + 16, s.pOutData + at + 1040);
        }
    }
    // The Sh chunks are this thread's payload repeated.
    for (size_t k = 0; k < shChunks.size() && error.empty(); ++k) {
        if (shChunks[k] != payload[k % payload.size()]) {
            error = "Sh chunk byte " + std::to_string(k);
        }
    }
    QZ_DestroyObject(tolv);
    QZ_DestroyObject(nw);
    QZ_DestroyObject(sh);
    return error;
}

TEST(Threads, EachThreadGetsItsOwnPackets) {
    constexpr int kThreads = 6;
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &errors] {
            errors[static_cast<size_t>(t)] = DriveCoders(static_cast<uint8_t>(t * 40));
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(errors[static_cast<size_t>(t)], "") << "thread " << t;
    }
}

}  // namespace
}  // namespace qztest
