// The Sh parser (sh_parser.h).
#include "parsers/sh_parser.h"

#include "byte_order.h"
#include "packet_kinds.h"
#include "reader_limits.h"

namespace qzread {

// Checks one candidate in steps of growing need: 4 bytes for start code and type, 16 for the
// header, then the 1040 of a video packet or the audio payload. A step short of bytes asks for
// more while input may still come, and settles the matter once final. The packet's fields are
// filled only after the checks of its branch have passed.
Outcome ParseSh(const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& pk,
                QZR_Problem& pr, bool headOnly) {
    if (avail < 4) {
        return final ? NotAStart() : Need(4);
    }
    const KindRow* row = StartCode(p) ? FindKind(QZR_FORMAT_SH, p[3]) : nullptr;
    if (row == nullptr) {
        return NotAStart();
    }
    if (avail < kShHeader) {
        return final ? Truncated(pr, at, "Sh header", kShHeader, avail) : Need(kShHeader);
    }
    if (row->kind == QZR_KIND_CHUNK) {
        if (avail < kShPacket) {
            return final ? Truncated(pr, at, "Sh video packet", kShPacket, avail) : Need(kShPacket);
        }
        const uint32_t sizeWord = Le16(p + 6);
        if (p[4] != 0 || (sizeWord & 7) != 0) {
            return Damage(pr, at + 4, QZR_PROBLEM_FIELD, "reserved bits set in bytes 4-7");
        }
        pk.kind = QZR_KIND_CHUNK;
        pk.size = kShPacket;
        pk.payload = p + kShHeader;
        pk.payloadSize = kShChunk;
        pk.fields = QZR_HAS_FRAME_RATE | QZR_HAS_SIZE | QZR_HAS_TIME | QZR_HAS_NUMBER;
        pk.frameRate = uint32_t{p[5]} >> 3;
        // A size word of 0x4960 gives 44 * 16 = 704 wide and 36 * 16 = 576 high.
        pk.width = ((sizeWord >> 3) & 0x3F) * 16;
        pk.height = ((sizeWord >> 9) & 0x7F) * 16;
        pk.packedTime = Le32(p + 8);
        pk.number = Le32(p + 12);
        return {Outcome::Packet, 0};
    }
    // These bytes are checked before the length is used, so a false start is refused without
    // waiting for its supposed payload.
    for (size_t i = 8; i < kShHeader; ++i) {
        if (p[i] != 0) {
            return Damage(pr, at + i, QZR_PROBLEM_FIELD, "Sh audio header byte %u is %02X, not 00",
                          static_cast<unsigned>(i), p[i]);
        }
    }
    // From here on the packet is decided: it only waits for its payload.
    const uint32_t length = Le16(p + 6);
    // avail is at least kShHeader by now, so the subtraction cannot wrap.
    if (!headOnly && length > avail - kShHeader) {
        return final ? Truncated(pr, at, "Sh audio packet", kShHeader + length, avail)
                     : Need(kShHeader + length);
    }
    pk.kind = QZR_KIND_AUDIO;
    pk.size = static_cast<uint32_t>(kShHeader + length);
    pk.payload = headOnly ? nullptr : p + kShHeader;
    pk.payloadSize = length;
    pk.fields = QZR_HAS_ENCODING | QZR_HAS_RATE_CODE;
    pk.encoding = p[4];
    pk.rateCode = p[5];
    return {Outcome::Packet, 0};
}

}  // namespace qzread
