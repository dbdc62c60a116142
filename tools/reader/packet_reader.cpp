/*
 * Splits a buffer of TOLV, New or Sh data into packets and lists what is wrong with the bytes
 * between them. Each format has a start test, which looks at the first four bytes, and a reader,
 * which checks one packet and returns an Attempt. PacketReader::Read picks the pair for its format
 * and walks the buffer, stepping over good packets and searching for the next start after bad
 * bytes. The last Sh packet number is kept in the reader between calls, so gaps show across
 * buffers. DetectFormat runs the same readers over the data and takes the format with the fewest
 * problems.
 */
#include "packet_reader.h"

#include <cstdio>
#include <cstring>

namespace qztools {
namespace {

uint32_t Le16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}
// Bytes are widened before they are shifted, as a top byte of 80 or more would not fit a signed
// int once moved up by 24.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Only the low byte is printed, so ReadTolv can pass its whole sum: 1A3 prints as A3, which is the
// value it compared.
std::string Hex2(uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v & 0xFF));
    return buf;
}

// What reading at one offset found.
struct Attempt {
    // Damaged means that the start matched but a later check failed, and it carries its Problem.
    // NotAStart carries none; Read words that one itself, once it knows how many bytes it skipped.
    enum class Outcome { Packet, Damaged, NotAStart } outcome;
    Packet packet;
    Problem problem;

    static Attempt NotAStart() { return {Outcome::NotAStart, {}, {}}; }
    static Attempt Damaged(size_t offset, std::string message) {
        return {Outcome::Damaged, {}, {offset, std::move(message)}};
    }
    static Attempt Found(const Packet& p) { return {Outcome::Packet, p, {}}; }
};

std::string Truncated(const char* what, size_t needed, size_t left) {
    return std::string("truncated ") + what + ": " + std::to_string(needed) + " bytes needed, " +
           std::to_string(left) + " left";
}

// ---- TOLV: 24-byte header with checksum, extension, payload, 8-byte trailer ----

constexpr size_t kTolvHeader = 24;
constexpr size_t kTolvTrailer = 8;

// The length test must come first to keep the compare inside the buffer. A start cut off within
// the last three bytes therefore does not count as one.
bool TolvStartsAt(const uint8_t* p, size_t left) {
    return left >= 4 && std::memcmp(p, "TOLV", 4) == 0;
}

// `left` counts the bytes from p to the end of the data, and `at` is the offset used in reports.
// The checks build on each other: extension and trailer may be read only after the total length is
// known to fit in `left`.
Attempt ReadTolv(const uint8_t* p, size_t left, size_t at) {
    if (!TolvStartsAt(p, left)) {
        return Attempt::NotAStart();
    }
    if (left < kTolvHeader) {
        return Attempt::Damaged(at, Truncated("TOLV header", kTolvHeader, left));
    }
    // Byte 23 holds the low eight bits of the sum of bytes 0 to 22. It is tested before the other
    // fields, so a garbled header is reported as a checksum problem and its length is not used.
    uint32_t sum = 0;
    for (size_t i = 0; i < kTolvHeader - 1; ++i) {
        sum += p[i];
    }
    if ((sum & 0xFF) != p[23]) {
        return Attempt::Damaged(at + 23,
                                "checksum " + Hex2(p[23]) + ", bytes 0-22 sum to " + Hex2(sum));
    }
    Packet pk;
    size_t ext = 0;
    switch (p[4]) {
        case 0xFD:
            pk.kind = PacketKind::Key;
            ext = 8;
            break;
        case 0xFB:
            pk.kind = PacketKind::Picture;
            ext = 8;
            break;
        case 0xFC:
            pk.kind = PacketKind::Predicted;
            ext = 0;
            break;
        case 0xF0:
            pk.kind = PacketKind::Audio;
            ext = 4;
            break;
        default: return Attempt::Damaged(at + 4, "unknown TOLV packet type " + Hex2(p[4]));
    }
    const bool audio = pk.kind == PacketKind::Audio;
    if (p[6] != (audio ? 0xFF : 0x00) || p[7] != 0xFF || (audio && p[5] != 0)) {
        return Attempt::Damaged(at + 5, "bytes 5-7 " + Hex2(p[5]) + " " + Hex2(p[6]) + " " +
                                            Hex2(p[7]) + " do not fit packet type " + Hex2(p[4]));
    }
    if (p[22] != ext) {
        return Attempt::Damaged(at + 22, "extension length " + std::to_string(p[22]) +
                                             ", packet type " + Hex2(p[4]) + " has " +
                                             std::to_string(ext));
    }
    const uint32_t total = Le32(p + 12);
    // The least is 40 bytes for key and picture packets, 36 for audio and 32 for predicted ones.
    // Holding `total` to it keeps the payload size from wrapping below zero: a key packet of 1000
    // bytes has 960 of payload.
    const size_t least = kTolvHeader + ext + kTolvTrailer;
    if (total < least) {
        return Attempt::Damaged(at + 12, "total length " + std::to_string(total) +
                                             " is below the least " + std::to_string(least));
    }
    if (total > left) {
        return Attempt::Damaged(at, Truncated("TOLV packet", total, left));
    }
    if (ext == 8 && (p[24] != 0x80 || p[28] != 0x81)) {
        return Attempt::Damaged(at + 24, "video extension tags " + Hex2(p[24]) + " and " +
                                             Hex2(p[28]) + ", not 80 and 81");
    }
    if (ext == 4 && p[24] != 0x83) {
        return Attempt::Damaged(at + 24, "audio extension tag " + Hex2(p[24]) + ", not 83");
    }
    const uint8_t* trailer = p + total - kTolvTrailer;
    if (std::memcmp(trailer, "tolv", 4) != 0) {
        return Attempt::Damaged(at + total - kTolvTrailer, "trailer magic is not \"tolv\"");
    }
    // The length stands in the header and again in the last four bytes, and the two must agree
    // before the packet is accepted.
    if (Le32(trailer + 4) != total) {
        return Attempt::Damaged(at + total - 4, "trailer length " +
                                                    std::to_string(Le32(trailer + 4)) +
                                                    ", header says " + std::to_string(total));
    }

    pk.offset = at;
    pk.size = total;
    pk.type = p[4];
    pk.payloadOffset = at + kTolvHeader + ext;
    pk.payloadSize = total - least;
    pk.number = Le32(p + 8);
    pk.packedTime = Le32(p + 16);
    if (audio) {
        pk.attribute = p[25];
        pk.encoding = p[26];
        pk.rateCode = p[27];
    } else {
        pk.clock = static_cast<uint16_t>(Le16(p + 20));
        if (ext == 8) {
            pk.attribute = p[25];
            // Sizes are stored in units of 8 pixels: bytes 240 and 135 give 1920 x 1080. Predicted
            // packets have no extension, so these fields stay unset for them.
            pk.width = uint32_t{p[26]} * 8;
            pk.height = uint32_t{p[27]} * 8;
            pk.encoding = p[30];
            pk.frameRate = p[31];
        }
    }
    return Attempt::Found(pk);
}

// ---- New: 00 00 01, packet type, short header, payload ----

bool NewType(uint8_t t) {
    return t == 0xFD || t == 0xFB || t == 0xFC || t == 0xFA || t == 0xF0;
}

// 00 00 01 F0 also passes ShStartsAt, so data that begins with an audio packet can be either
// format; DetectFormat settles it.
bool NewStartsAt(const uint8_t* p, size_t left) {
    return left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && NewType(p[3]);
}

Attempt ReadNew(const uint8_t* p, size_t left, size_t at) {
    if (!NewStartsAt(p, left)) {
        return Attempt::NotAStart();
    }
    Packet pk;
    // Types FD and FB have a 16-byte header with picture size and time; the others have 8 bytes.
    size_t header = 8;
    uint32_t length = 0;
    const uint8_t type = p[3];
    if (type == 0xFD || type == 0xFB) {
        header = 16;
        if (left < header) {
            return Attempt::Damaged(at, Truncated("New key-frame header", header, left));
        }
        if (p[4] > (type == 0xFD ? 1 : 0)) {
            return Attempt::Damaged(
                at + 4, "byte 4 is " + Hex2(p[4]) + " in a packet of type " + Hex2(type));
        }
        pk.kind = PacketKind::Key;
        // Byte 5 holds two values: the low five bits are the rate and the top three the attribute.
        // 39 hex gives rate 25 and attribute 1.
        pk.frameRate = p[5] & 0x1Fu;
        pk.attribute = uint32_t{p[5]} >> 5;
        pk.width = uint32_t{p[6]} * 8;
        pk.height = uint32_t{p[7]} * 8;
        pk.packedTime = Le32(p + 8);
        length = Le32(p + 12);
    } else if (left < header) {
        return Attempt::Damaged(at, Truncated("New header", header, left));
    } else if (type == 0xF0) {
        pk.kind = PacketKind::Audio;
        pk.encoding = p[4];
        pk.rateCode = p[5];
        length = Le16(p + 6);
    } else {
        pk.kind = PacketKind::Predicted;
        length = Le32(p + 4);
    }
    // `left` is at least `header` here, so the subtraction cannot wrap, whereas adding a large
    // length to the header could overflow a 32-bit size.
    if (length > left - header) {
        return Attempt::Damaged(at, Truncated("New packet", header + size_t{length}, left));
    }
    pk.offset = at;
    pk.size = header + length;
    pk.type = type;
    pk.payloadOffset = at + header;
    pk.payloadSize = length;
    return Attempt::Found(pk);
}

// ---- Sh: 1040-byte video packets, audio packets with a 16-byte header ----

constexpr size_t kShHeader = 16;
// A 16-byte header and 1024 bytes of video; the size is fixed, so Sh video packets carry no
// length.
constexpr size_t kShPacket = 1040;

bool ShStartsAt(const uint8_t* p, size_t left) {
    return left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0xF2 || p[3] == 0xF0);
}

Attempt ReadSh(const uint8_t* p, size_t left, size_t at) {
    if (!ShStartsAt(p, left)) {
        return Attempt::NotAStart();
    }
    Packet pk;
    pk.offset = at;
    pk.type = p[3];
    pk.payloadOffset = at + kShHeader;
    if (left < kShHeader) {
        return Attempt::Damaged(at, Truncated("Sh header", kShHeader, left));
    }
    if (p[3] == 0xF2) {
        if (left < kShPacket) {
            return Attempt::Damaged(at, Truncated("Sh video packet", kShPacket, left));
        }
        // Above three zero bits come six bits of width and seven of height, both in units of 16
        // pixels. 640 x 480 is 40 and 30, stored as 3D40 hex.
        const uint32_t sizeWord = Le16(p + 6);
        if (p[4] != 0 || (sizeWord & 7) != 0) {
            return Attempt::Damaged(at + 4, "reserved bits set in bytes 4-7");
        }
        pk.kind = PacketKind::Chunk;
        pk.size = kShPacket;
        pk.payloadSize = kShPacket - kShHeader;
        pk.frameRate = uint32_t{p[5]} >> 3;
        pk.width = ((sizeWord >> 3) & 0x3F) * 16;
        pk.height = ((sizeWord >> 9) & 0x7F) * 16;
        pk.packedTime = Le32(p + 8);
        pk.number = Le32(p + 12);
        return Attempt::Found(pk);
    }
    // Only audio gets this far. Its last eight header bytes must be zero, which also helps to tell
    // Sh audio from New audio with the same first four bytes.
    for (size_t i = 8; i < kShHeader; ++i) {
        if (p[i] != 0) {
            return Attempt::Damaged(at + i, "Sh audio header byte " + std::to_string(i) + " is " +
                                                Hex2(p[i]) + ", not 00");
        }
    }
    const uint32_t length = Le16(p + 6);
    if (length > left - kShHeader) {
        return Attempt::Damaged(at, Truncated("Sh audio packet", kShHeader + length, left));
    }
    pk.kind = PacketKind::Audio;
    pk.size = kShHeader + length;
    pk.payloadSize = length;
    pk.encoding = p[4];
    pk.rateCode = p[5];
    return Attempt::Found(pk);
}

using ReadFn = Attempt (*)(const uint8_t*, size_t, size_t);
using StartFn = bool (*)(const uint8_t*, size_t);

}  // namespace

const char* FormatName(Format format) {
    switch (format) {
        case Format::Tolv: return "tolv";
        case Format::New: return "new";
        case Format::Sh: return "sh";
    }
    return "?";
}

// The inverse of FormatName. The match is exact, so "TOLV" in capitals gives no format.
std::optional<Format> ParseFormatName(std::string_view name) {
    if (name == "tolv") {
        return Format::Tolv;
    }
    if (name == "new") {
        return Format::New;
    }
    if (name == "sh") {
        return Format::Sh;
    }
    return std::nullopt;
}

const char* PacketKindName(PacketKind kind) {
    switch (kind) {
        case PacketKind::Key: return "key";
        case PacketKind::Predicted: return "predicted";
        case PacketKind::Picture: return "picture";
        case PacketKind::Audio: return "audio";
        // A Sh chunk does not say whether it belongs to a key frame, hence the general word.
        case PacketKind::Chunk: return "video";
    }
    return "?";
}

// From the top the fields take 6, 4, 5, 5, 6 and 6 bits: 60DEC7AD hex is 2024-03-15 12:30:45.
// Nothing is checked for range, so a month of 0 or 15 comes out as stored.
DateTime UnpackDateTime(uint32_t packed) {
    return {2000 + (packed >> 26), (packed >> 22) & 0x0F, (packed >> 17) & 0x1F,
            (packed >> 12) & 0x1F, (packed >> 6) & 0x3F,  packed & 0x3F};
}

std::string FormatDateTime(const DateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

// Codes count from 1, so code 7 is the seventh entry, 32000. Codes outside 1 to 9 give 0.
uint32_t SampleRateFromCode(uint32_t code) {
    static const uint32_t kRates[] = {4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
    return code >= 1 && code <= 9 ? kRates[code - 1] : 0;
}

// No bytes are held over between calls: a packet cut off at the end of `data` is reported as
// damaged. baseOffset is added to reported offsets, so they can refer to a whole file read in
// pieces.
ReadResult PacketReader::Read(const uint8_t* data, size_t size, size_t baseOffset) {
    ReadFn read = m_format == Format::Tolv ? ReadTolv : m_format == Format::New ? ReadNew : ReadSh;
    StartFn starts = m_format == Format::Tolv  ? TolvStartsAt
                     : m_format == Format::New ? NewStartsAt
                                               : ShStartsAt;
    ReadResult result;
    size_t pos = 0;
    while (pos < size) {
        const Attempt a = read(data + pos, size - pos, baseOffset + pos);
        if (a.outcome == Attempt::Outcome::Packet) {
            Packet pk = a.packet;
            if (pk.kind == PacketKind::Chunk) {
                const uint32_t number = *pk.number;
                // The first chunk has nothing to be compared with. The number is then taken over
                // even after a gap, so 5, 9, 10 gives one problem, not two.
                if (m_lastShNumber && number != *m_lastShNumber + 1) {
                    result.problems.push_back(
                        {pk.offset + 12, "packet number " + std::to_string(number) + ", expected " +
                                             std::to_string(*m_lastShNumber + 1)});
                }
                m_lastShNumber = number;
            }
            pos += pk.size;
            result.packets.push_back(std::move(pk));
            continue;
        }
        // Look for the next packet start after this one's first byte.
        size_t next = pos + 1;
        // The search starts one byte on and ignores the damaged packet's own length, so a wrong
        // length cannot hide the packets after it. Payload bytes that look like a start are tried
        // too and may add problems of their own.
        while (next < size && !starts(data + next, size - next)) {
            ++next;
        }
        if (a.outcome == Attempt::Outcome::NotAStart) {
            result.problems.push_back(
                {baseOffset + pos, std::to_string(next - pos) + " bytes that start no packet"});
        } else {
            result.problems.push_back(a.problem);
        }
        pos = next;
    }
    return result;
}

// The data must begin with a packet start; there is no search for one, and no match gives nullopt.
// Each candidate gets a new PacketReader, so no packet number carries over. On equal counts the
// earlier format in the list wins, which puts Sh before New.
std::optional<Format> DetectFormat(const uint8_t* data, size_t size) {
    std::optional<Format> best;
    size_t fewest = 0;
    for (Format f : {Format::Tolv, Format::Sh, Format::New}) {
        const bool starts = f == Format::Tolv ? TolvStartsAt(data, size)
                            : f == Format::Sh ? ShStartsAt(data, size)
                                              : NewStartsAt(data, size);
        if (!starts) {
            continue;
        }
        const size_t problems = PacketReader(f).Read(data, size).problems.size();
        if (!best || problems < fewest) {
            best = f;
            fewest = problems;
        }
    }
    return best;
}

}  // namespace qztools
