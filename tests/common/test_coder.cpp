// The Coder handle of test_util.h; kept apart so that hosts which load the
// library at run time can use the other helpers without linking it.
#include <gtest/gtest.h>

#include "test_util.h"

namespace qztest {

Coder::Coder(int32_t streamType) {
    EXPECT_EQ(QZ_CreateObject(0, streamType, &m_coder), QZ_OK);
    EXPECT_NE(m_coder, nullptr);
}

Coder::~Coder() {
    QZ_DestroyObject(m_coder);
}

int32_t Coder::Input(QZ_FrameInfo& rec) {
    // A refused frame also returns QZ_OK; the refusal shows only in nOutLen.
    EXPECT_EQ(QZ_InputData(m_coder, &rec), QZ_OK);
    return rec.nOutLen;
}

Bytes Coder::Pack(const Frame& f) {
    QZ_FrameInfo rec = Record(f);
    lastLen = Input(rec);
    if (lastLen <= 0 || rec.pOutData == nullptr) {
        return {};
    }
    // Copied out because the coder writes its next packet over the same buffer.
    return Bytes(rec.pOutData, rec.pOutData + lastLen);
}

void Coder::ExpectPacket(const Frame& f, const char* hex) {
    const Bytes expected = FromHex(hex);
    EXPECT_EQ(ToHex(Pack(f)), ToHex(expected));
    // Pack returns empty bytes both for no output and for a refusal, so only the length tells
    // these two apart.
    EXPECT_EQ(lastLen, static_cast<int32_t>(expected.size()));
}

void ExpectRefusedUntouched(int32_t streamType, const Frame& bad, bool nullPayload) {
    Coder coder(streamType);
    const Frame sound = {.media = QZ_MEDIA_AUDIO,
                         .encodeType = 7,
                         .sampleRate = 8000,
                         .payload = Counting(16, 0xA0)};
    QZ_FrameInfo primer = Record(sound);
    const int32_t primerLen = coder.Input(primer);
    ASSERT_GT(primerLen, 0);
    // A copy, since primer.pOutData points into the very buffer the refused call might change.
    const Bytes before(primer.pOutData, primer.pOutData + primerLen);

    QZ_FrameInfo rec = Record(bad);
    if (nullPayload) {
        // A null pointer with length 0 is a valid empty payload, so such a case would not be
        // refused for its pointer.
        ASSERT_GT(rec.nInLen, 0u) << "a null payload case needs a length";
        rec.pInData = nullptr;
    }
    EXPECT_EQ(coder.Input(rec), QZ_OUT_REFUSED);
    EXPECT_EQ(rec.pOutData, primer.pOutData);
    EXPECT_EQ(ToHex(primer.pOutData, before.size()), ToHex(before));
}

}  // namespace qztest
