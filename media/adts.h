// ADTS, the header every AAC frame carries in raw AAC and MPEG-TS, as the
// tools and the GStreamer plugin read it (no FFmpeg needed).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzmedia {

// The length of the ADTS frame at p (its 13-bit frame length, header
// included), or 0 when no ADTS header starts there (the 12-bit sync word,
// layer 0) or the frame would be shorter than its header or longer than n.
size_t AdtsFrameSize(const uint8_t* p, size_t n);
// The sample rate and channel count an ADTS header at p names (0 for a rate
// index without a rate).
uint32_t AdtsSampleRate(const uint8_t* p);
int AdtsChannels(const uint8_t* p);

}  // namespace qzmedia
