// QZ_FrameInfo crosses the library boundary, so its layout is part of the
// interface: hosts built by other compilers rely on these offsets.
#pragma once

#include <cstddef>

#include "qzstream.h"

namespace qz {

// Stringizing the field puts its name into the build error.
#define QZ_ASSERT_OFFSET(field, offset) \
    static_assert(offsetof(QZ_FrameInfo, field) == (offset), "QZ_FrameInfo." #field " moved")

QZ_ASSERT_OFFSET(nMediaType, 0);
QZ_ASSERT_OFFSET(nSubType, 4);
QZ_ASSERT_OFFSET(nReserved0, 8);
QZ_ASSERT_OFFSET(nEncodeType, 12);
QZ_ASSERT_OFFSET(pOutData, 16);

#if UINTPTR_MAX == 0xFFFFFFFFu
QZ_ASSERT_OFFSET(nOutLen, 20);
QZ_ASSERT_OFFSET(pInData, 24);
QZ_ASSERT_OFFSET(nInLen, 28);
QZ_ASSERT_OFFSET(nFrameSeq, 32);
QZ_ASSERT_OFFSET(nVideoAttr, 36);
QZ_ASSERT_OFFSET(nFrameRate, 40);
QZ_ASSERT_OFFSET(nWidth, 42);
QZ_ASSERT_OFFSET(nHeight, 44);
QZ_ASSERT_OFFSET(nSampleRate, 46);
QZ_ASSERT_OFFSET(nAudioAttr, 49);
// PackedTimeCache reads the twelve bytes from nYear on as raw memory, so the six time fields must
// stay adjacent.
QZ_ASSERT_OFFSET(nYear, 50);
QZ_ASSERT_OFFSET(nSecond, 60);
static_assert(sizeof(QZ_FrameInfo) == 64, "QZ_FrameInfo is 64 bytes with 4-byte pointers");
#else
static_assert(sizeof(void*) == 8, "only 4- and 8-byte pointers are laid out");
QZ_ASSERT_OFFSET(nOutLen, 24);
// nOutLen ends at 28, so four bytes of padding align this pointer to 8. Together with two pointers
// that are 4 bytes wider, this puts the fields from nInLen on 12 bytes later than in the 4-byte
// layout: nSecond moves from 60 to 72.
QZ_ASSERT_OFFSET(pInData, 32);
QZ_ASSERT_OFFSET(nInLen, 40);
QZ_ASSERT_OFFSET(nFrameSeq, 44);
QZ_ASSERT_OFFSET(nVideoAttr, 48);
QZ_ASSERT_OFFSET(nFrameRate, 52);
QZ_ASSERT_OFFSET(nWidth, 54);
QZ_ASSERT_OFFSET(nHeight, 56);
QZ_ASSERT_OFFSET(nSampleRate, 58);
QZ_ASSERT_OFFSET(nAudioAttr, 61);
QZ_ASSERT_OFFSET(nYear, 62);
QZ_ASSERT_OFFSET(nSecond, 72);
// nSecond ends at 74, and the size rounds up to 80, a multiple of the pointers' 8-byte alignment.
static_assert(sizeof(QZ_FrameInfo) == 80, "QZ_FrameInfo is 80 bytes with 8-byte pointers");
#endif

#undef QZ_ASSERT_OFFSET

}  // namespace qz
