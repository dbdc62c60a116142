// The New parser (new_parser.h).
#include "parsers/new_parser.h"

#include "byte_order.h"
#include "packet_kinds.h"
#include "reader_limits.h"

namespace qzread {

// Works in stages: 4 bytes pick the row, the row's header size gates the field reads, and the
// length field gates the payload. Each stage that lacks bytes asks for its total from the packet's
// start, or reports truncation when final. pk may be partly filled unless the outcome is Packet.
Outcome ParseNew(const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& pk,
                 QZR_Problem& pr, bool headOnly) {
    if (avail < 4) {
        return final ? NotAStart() : Need(4);
    }
    const KindRow* row = StartCode(p) ? FindKind(QZR_FORMAT_NEW, p[3]) : nullptr;
    if (row == nullptr) {
        return NotAStart();
    }
    const uint8_t type = p[3];
    const size_t header = row->header;
    const bool key = row->kind == QZR_KIND_KEY;
    // Must precede the reads below, which go up to p[15] for a key frame, and keeps avail - header
    // from wrapping.
    if (avail < header) {
        return final ? Truncated(pr, at, key ? "New key-frame header" : "New header", header, avail)
                     : Need(header);
    }
    uint32_t length;
    size_t lengthAt;
    if (key) {
        // FD allows 00 or 01 here, FB only 00.
        if (p[4] > (type == 0xFD ? 1 : 0)) {
            return Damage(pr, at + 4, QZR_PROBLEM_FIELD, "byte 4 is %02X in a packet of type %02X",
                          p[4], type);
        }
        pk.fields = QZR_HAS_FRAME_RATE | QZR_HAS_ATTRIBUTE | QZR_HAS_SIZE | QZR_HAS_TIME;
        // Byte 5 packs two fields: 0x59 gives rate 25 (low five bits) and attribute 2 (top three).
        pk.frameRate = p[5] & 0x1Fu;
        pk.attribute = uint32_t{p[5]} >> 5;
        // Sizes are in units of 8 pixels: F0 gives 1920, and 2040 is the most.
        pk.width = uint32_t{p[6]} * 8;
        pk.height = uint32_t{p[7]} * 8;
        pk.packedTime = Le32(p + 8);
        length = Le32(p + 12);
        lengthAt = 12;
    } else if (row->kind == QZR_KIND_AUDIO) {
        pk.fields = QZR_HAS_ENCODING | QZR_HAS_RATE_CODE;
        pk.encoding = p[4];
        pk.rateCode = p[5];
        length = Le16(p + 6);
        lengthAt = 6;
    } else {
        pk.fields = 0;
        length = Le32(p + 4);
        lengthAt = 4;
    }
    if (length > kMaxPayload) {
        return Damage(pr, at + lengthAt, QZR_PROBLEM_LENGTH,
                      "payload length %u is above the most %u", length, kMaxPayload);
    }
    // From here on the packet is decided: it only waits for its payload.
    if (!headOnly && length > avail - header) {
        return final ? Truncated(pr, at, "New packet", header + length, avail)
                     : Need(header + length);
    }
    pk.kind = row->kind;
    pk.size = static_cast<uint32_t>(header + length);
    // The payload points into the caller's buffer, uncopied; with headOnly it is null, though size
    // and payloadSize still give the full lengths.
    pk.payload = headOnly ? nullptr : p + header;
    pk.payloadSize = length;
    return {Outcome::Packet, 0};
}

}  // namespace qzread
