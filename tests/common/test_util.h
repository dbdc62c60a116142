// Helpers shared by the tests: hex strings, frame records, a coder handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qzstream.h"

namespace qztest {

using Bytes = std::vector<uint8_t>;

// "54 4F 4C 56 | 74 6F" -> bytes; spaces and the | that separate fields are ignored.
Bytes FromHex(std::string_view hex);

// bytes -> "54 4F 4C 56"
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

// 0, 1, 2, ... of the given length: a payload whose every byte is findable.
Bytes Counting(size_t n, uint8_t first = 0);

// The time the described examples use: 2013-09-06 06:50:56.
struct Time {
    uint16_t year = 2013, month = 9, day = 6, hour = 6, minute = 50, second = 56;
};

// The fields a test sets; every other field of the record is zero.
struct Frame {
    uint32_t media = QZ_MEDIA_VIDEO;
    uint32_t subType = QZ_FRAME_KEY;
    uint32_t encodeType = 0;
    uint32_t seq = 0;
    uint32_t videoAttr = 0;
    uint8_t rate = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t sampleRate = 0;
    uint8_t audioAttr = 0;
    Bytes payload;
    Time time;
};

// A record for f whose pInData points into f.payload (null when it is empty).
// f must outlive the record, so temporaries are refused.
QZ_FrameInfo Record(const Frame& f);
QZ_FrameInfo Record(const Frame&& f) = delete;

// Owns a coder made through the exports.
class Coder {
  public:
    explicit Coder(int32_t streamType);
    ~Coder();
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;

    QZ_Coder* get() const { return m_coder; }

    // Packs rec through QZ_InputData; expects status QZ_OK and returns nOutLen.
    int32_t Input(QZ_FrameInfo& rec);

    // Packs f and returns the packet bytes (empty for 0 or -1; see lastLen).
    Bytes Pack(const Frame& f);

    // Packs f and expects exactly the packet given in hex, and its length.
    void ExpectPacket(const Frame& f, const char* hex);
    int32_t lastLen = 0;

  private:
    QZ_Coder* m_coder = nullptr;
};

// Feeds one audio frame to a fresh coder of streamType, then `bad` (with a
// null pInData but its length kept when nullPayload is set): expects `bad` to
// be refused with pOutData at the coder's buffer and the first packet's bytes
// still there.
void ExpectRefusedUntouched(int32_t streamType, const Frame& bad, bool nullPayload = false);

}  // namespace qztest
