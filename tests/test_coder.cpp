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
    EXPECT_EQ(QZ_InputData(m_coder, &rec), QZ_OK);
    return rec.nOutLen;
}

Bytes Coder::Pack(const Frame& f) {
    QZ_FrameInfo rec = Record(f);
    lastLen = Input(rec);
    if (lastLen <= 0 || rec.pOutData == nullptr) {
        return {};
    }
    return Bytes(rec.pOutData, rec.pOutData + lastLen);
}

}  // namespace qztest
