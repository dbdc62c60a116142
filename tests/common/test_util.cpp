/*
 * Converts between hex text and bytes, and builds the payloads and records that the tests pack.
 * FromHex throws std::invalid_argument on malformed text, so a typo in an expected packet is
 * reported instead of being compared.
 */
#include "test_util.h"

#include <cstdio>
#include <stdexcept>

namespace qztest {

Bytes FromHex(std::string_view hex) {
    Bytes out;
    // The first digit of a pair waits here, and -1 means none is waiting. For 4F it holds 4, then
    // 4 << 4 | 15 gives 0x4F.
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c == ' ' || c == '|' || c == '\n') {
            continue;
        } else {
            throw std::invalid_argument("bad hex digit");
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return out;
}

std::string ToHex(const uint8_t* data, size_t size) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
        out += buf;
    }
    return out;
}

Bytes Counting(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // Wraps after 0xFF, so the values repeat every 256 bytes.
        b[i] = static_cast<uint8_t>(first + i);
    }
    return b;
}

QZ_FrameInfo Record(const Frame& f) {
    QZ_FrameInfo r{};
    r.nMediaType = f.media;
    r.nSubType = f.subType;
    r.nEncodeType = f.encodeType;
    // data() of an empty vector may be null or not, so null is chosen explicitly.
    r.pInData = f.payload.empty() ? nullptr : f.payload.data();
    r.nInLen = static_cast<uint32_t>(f.payload.size());
    r.nFrameSeq = f.seq;
    r.nVideoAttr = f.videoAttr;
    r.nFrameRate = f.rate;
    r.nWidth = f.width;
    r.nHeight = f.height;
    r.nSampleRate = f.sampleRate;
    r.nAudioAttr = f.audioAttr;
    r.nYear = f.time.year;
    r.nMonth = f.time.month;
    r.nDay = f.time.day;
    r.nHour = f.time.hour;
    r.nMinute = f.time.minute;
    r.nSecond = f.time.second;
    return r;
}

}  // namespace qztest
