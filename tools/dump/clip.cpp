// The ends of a Sh clip (clip.h).
#include "dump/clip.h"

#include <cstring>

#include "media/sh_stream_end.h"

namespace qztools {

// Builds the first and last packets of a cut in the caller's buffer, starting from copies of
// source packets. Headers carry over unchanged, except that a second closing packet gets a number
// of its own; the codec decides which bytes stand in for the payload that is dropped.
void ShClipStart(const uint8_t* packet, uint32_t skip, qzmedia::VideoCodec codec, uint8_t* out) {
    std::memcpy(out, packet, kShPacketSize);
    qzmedia::ShFiller(codec, skip, out + kShHeaderSize);
}

size_t ShClipEnd(const uint8_t* packet, uint32_t keep, qzmedia::VideoCodec codec, uint8_t* out) {
    if (keep == 0) {
        return 0;
    }
    const size_t chunk = kShPacketSize - kShHeaderSize;
    uint8_t ending[qzmedia::kMaxShStreamEndLen];
    const size_t len = qzmedia::ShStreamEnd(codec, keep, ending);
    std::memcpy(out, packet, kShHeaderSize + keep);
    // Splits the ending at the packet's edge: with keep 1000, 24 payload bytes are left, so an
    // ending of 1048 bytes puts 24 here and 1024 in a second packet.
    const size_t first = chunk - keep < len ? chunk - keep : len;
    std::memcpy(out + kShHeaderSize + keep, ending, first);
    if (first == len) {
        return kShPacketSize;
    }
    // The ending runs into one packet more, with the next number.
    uint8_t* second = out + kShPacketSize;
    std::memcpy(second, packet, kShHeaderSize);
    // Read byte by byte as little-endian, whatever the host's order; being unsigned, 0xFFFFFFFF
    // goes on to 0.
    uint32_t number = uint32_t{packet[12]} | uint32_t{packet[13]} << 8 |
                      uint32_t{packet[14]} << 16 | uint32_t{packet[15]} << 24;
    ++number;
    for (int i = 0; i < 4; ++i) {
        second[12 + i] = static_cast<uint8_t>(number >> (8 * i));
    }
    std::memcpy(second + kShHeaderSize, ending + first, len - first);
    return 2 * kShPacketSize;
}

}  // namespace qztools
