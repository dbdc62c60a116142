// The frame record both benchmark programs pack: a predicted video frame or an
// audio frame, 704 x 576 at 25 fps, 8000 Hz.
#pragma once

#include <cstdint>
#include <cstring>

#include "qzstream.h"

inline QZ_FrameInfo BenchFrame(uint32_t media, const uint8_t* data, size_t size) {
    QZ_FrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.nMediaType = media;
    f.nSubType = QZ_FRAME_PREDICTED;
    f.nEncodeType = media == QZ_MEDIA_VIDEO ? 4 : 7;
    f.pInData = data;
    f.nInLen = static_cast<uint32_t>(size);
    f.nFrameRate = 25;
    f.nWidth = 704;
    f.nHeight = 576;
    f.nSampleRate = 8000;
    f.nYear = 2026;
    f.nMonth = 12;
    f.nDay = 22;
    return f;
}
