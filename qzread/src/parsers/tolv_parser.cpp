// The TOLV parser (tolv_parser.h).
#include "parsers/tolv_parser.h"

#include <cstring>

#include "byte_order.h"
#include "packet_kinds.h"
#include "reader_limits.h"

namespace qzread {

// Validates a TOLV packet in the order magic, header checksum, type, fixed bytes, lengths,
// extension tags and trailer, and only then fills in its fields. Later steps lean on earlier ones,
// above all the payload size on the length bounds. With headOnly the parser stops after the
// extension; the trailer is then checked separately, with the packet's offset and the total that
// the parser left in size.
Outcome CheckTolvTrailer(const uint8_t* trailer, uint64_t at, uint32_t total, QZR_Problem& pr) {
    if (std::memcmp(trailer, "tolv", 4) != 0) {
        // For a total of 1040 at offset 0, the trailer's magic lies at 1032 and the repeated
        // length at 1036.
        return Damage(pr, at + total - kTolvTrailer, QZR_PROBLEM_FIELD,
                      "trailer magic is not \"tolv\"");
    }
    if (Le32(trailer + 4) != total) {
        return Damage(pr, at + total - 4, QZR_PROBLEM_LENGTH, "trailer length %u, header says %u",
                      Le32(trailer + 4), total);
    }
    return {Outcome::Packet, 0};
}

Outcome ParseTolv(const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& pk,
                  QZR_Problem& pr, bool headOnly) {
    if (avail < 4) {
        // Fewer than 4 bytes at the end cannot show the magic, so they count as no start rather
        // than as a truncated packet.
        return final ? NotAStart() : Need(4);
    }
    if (std::memcmp(p, "TOLV", 4) != 0) {
        return NotAStart();
    }
    if (avail < kTolvHeader) {
        return final ? Truncated(pr, at, "TOLV header", kTolvHeader, avail) : Need(kTolvHeader);
    }
    uint32_t sum = 0;
    // The checksum byte stays out of its own sum. 23 bytes add up to at most 5865, and only the
    // low byte counts: a sum of 0x3A7 needs A7 in byte 23.
    for (size_t i = 0; i < kTolvHeader - 1; ++i) {
        sum += p[i];
    }
    if ((sum & 0xFF) != p[23]) {
        return Damage(pr, at + 23, QZR_PROBLEM_CHECKSUM, "checksum %02X, bytes 0-22 sum to %02X",
                      p[23], sum & 0xFF);
    }
    const KindRow* row = FindKind(QZR_FORMAT_TOLV, p[4]);
    if (row == nullptr) {
        return Damage(pr, at + 4, QZR_PROBLEM_UNKNOWN_TYPE, "unknown TOLV packet type %02X", p[4]);
    }
    const bool audio = row->kind == QZR_KIND_AUDIO;
    // Byte 5 is tested for audio only, since in video it carries the frame kind.
    if (p[6] != (audio ? 0xFF : 0x00) || p[7] != 0xFF || (audio && p[5] != 0)) {
        return Damage(pr, at + 5, QZR_PROBLEM_FIELD,
                      "bytes 5-7 %02X %02X %02X do not fit packet type %02X", p[5], p[6], p[7],
                      p[4]);
    }
    const size_t ext = row->extension;
    if (p[22] != ext) {
        return Damage(pr, at + 22, QZR_PROBLEM_LENGTH,
                      "extension length %u, packet type %02X has %u", p[22], p[4],
                      static_cast<unsigned>(ext));
    }
    const uint32_t total = Le32(p + 12);
    const size_t least = kTolvHeader + ext + kTolvTrailer;
    // Must come before the subtractions of least below, which would wrap for a smaller total. A
    // key frame has least = 24 + 8 + 8 = 40, so a total of 1040 leaves 1000 bytes of payload.
    if (total < least) {
        return Damage(pr, at + 12, QZR_PROBLEM_LENGTH, "total length %u is below the least %u",
                      total, static_cast<unsigned>(least));
    }
    // Bounds what Need can ask for: the reader's Gather relies on no request exceeding its buffer.
    if (total - least > kMaxPayload) {
        return Damage(pr, at + 12, QZR_PROBLEM_LENGTH, "total length %u is above the most %u",
                      total, static_cast<unsigned>(least + kMaxPayload));
    }
    const size_t needed = headOnly ? kTolvHeader + ext : total;
    if (needed > avail) {
        return final ? Truncated(pr, at, "TOLV packet", needed, avail) : Need(needed);
    }
    // Both modes have waited for the header and extension by now, so the tag bytes are there to
    // read.
    if (ext == kTolvVideoExtension && (p[24] != 0x80 || p[28] != 0x81)) {
        return Damage(pr, at + 24, QZR_PROBLEM_FIELD,
                      "video extension tags %02X and %02X, not 80 and 81", p[24], p[28]);
    }
    if (ext == kTolvAudioExtension && p[24] != 0x83) {
        return Damage(pr, at + 24, QZR_PROBLEM_FIELD, "audio extension tag %02X, not 83", p[24]);
    }
    if (!headOnly) {
        if (const Outcome o = CheckTolvTrailer(p + total - kTolvTrailer, at, total, pr);
            o.kind != Outcome::Packet) {
            return o;
        }
    }
    pk.kind = row->kind;
    pk.size = total;
    pk.payload = headOnly ? nullptr : p + kTolvHeader + ext;
    pk.payloadSize = static_cast<uint32_t>(total - least);
    pk.number = Le32(p + 8);
    pk.packedTime = Le32(p + 16);
    pk.fields = QZR_HAS_NUMBER | QZR_HAS_TIME;
    if (audio) {
        pk.fields |= QZR_HAS_ATTRIBUTE | QZR_HAS_ENCODING | QZR_HAS_RATE_CODE;
        pk.attribute = p[25];
        pk.encoding = p[26];
        pk.rateCode = p[27];
    } else {
        // Video without the 8-byte extension, a predicted frame, reports only number, time and
        // clock; its size and encoding stay unflagged.
        pk.fields |= QZR_HAS_CLOCK;
        pk.clock = Le16(p + 20);
        if (ext == kTolvVideoExtension) {
            pk.fields |= QZR_HAS_ATTRIBUTE | QZR_HAS_SIZE | QZR_HAS_ENCODING | QZR_HAS_FRAME_RATE;
            pk.attribute = p[25];
            pk.width = uint32_t{p[26]} * 8;
            pk.height = uint32_t{p[27]} * 8;
            pk.encoding = p[30];
            pk.frameRate = p[31];
        }
    }
    return {Outcome::Packet, 0};
}

}  // namespace qzread
