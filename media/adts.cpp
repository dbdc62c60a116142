// The ADTS header's fields (adts.h).
#include "media/adts.h"

namespace qzmedia {

// Seven bytes are the shortest ADTS header, so shorter input is refused before its bytes are read.
size_t AdtsFrameSize(const uint8_t* p, size_t n) {
    if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) {
        return 0;
    }
    // The 13 bits span three bytes: 0x80, 0x2E, 0x7F give 0 + 368 + 3 = 371.
    const size_t size = (size_t{p[3]} & 3) << 11 | size_t{p[4]} << 3 | p[5] >> 5;
    return size >= 7 && size <= n ? size : 0;
}

uint32_t AdtsSampleRate(const uint8_t* p) {
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    const unsigned index = (p[2] >> 2) & 0x0F;
    return index < sizeof kRates / sizeof kRates[0] ? kRates[index] : 0;
}

int AdtsChannels(const uint8_t* p) {
    return (p[2] & 1) << 2 | p[3] >> 6;
}

}  // namespace qzmedia
