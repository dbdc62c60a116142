// The streaming packet reader. Its view of the stream is a window: the bytes
// kept in its own buffer, followed by what is left of the piece the host lent.
// A candidate packet is parsed where its bytes lie contiguously: straight in
// the piece when the buffer is empty (no copy), else in the buffer, which then
// takes from the piece exactly the bytes the packet still needs. Every parse
// either decides (a packet, a problem, no packet start) from bytes it has, or
// asks for a number of bytes; it never decides from how many bytes happen to
// be there, except at the end of input. That is what makes any split of a
// stream read as the whole.
#include "qzread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "byte_order.h"
#include "packet_kinds.h"

namespace qzread {
namespace {

// The most payload one packet can carry: what a writer accepts as one input.
constexpr uint32_t kMaxPayload = 921599;
constexpr size_t kMaxPacket = kMaxPayload + 40;  // the largest header and trailer (TOLV)
// Twice the largest packet, so that dropping bytes from the front needs a
// compaction only after at least one packet's worth was dropped.
constexpr size_t kCapacity = 2 * kMaxPacket;
// What the steps of QZR_Next return when they reported nothing: go on.
constexpr int kGoOn = -100;
// Bytes auto-detection looks at when a stream starts with audio that both
// New and Sh could frame (00 00 01 F0).
constexpr size_t kDetectWindow = 4096;

constexpr size_t kTolvHeader = 24;
constexpr size_t kTolvTrailer = 8;
constexpr size_t kShHeader = 16;
constexpr size_t kShPacket = 1040;

struct Outcome {
    enum Kind { Packet, Damaged, NotAStart, NeedMore } kind;
    size_t needed;  // NeedMore: bytes from the candidate's start that decide it
};

Outcome Need(size_t n) {
    return {Outcome::NeedMore, n};
}

// Fills a problem; returns the Damaged outcome.
Outcome Damage(QZR_Problem& pr, uint64_t offset, uint32_t kind, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

Outcome Damage(QZR_Problem& pr, uint64_t offset, uint32_t kind, const char* fmt, ...) {
    pr.offset = offset;
    pr.length = 0;
    pr.kind = kind;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(pr.message, sizeof pr.message, fmt, args);
    va_end(args);
    return {Outcome::Damaged, 0};
}

Outcome Truncated(QZR_Problem& pr, uint64_t at, const char* what, size_t needed, size_t left) {
    return Damage(pr, at, QZR_PROBLEM_TRUNCATED, "truncated %s: %u bytes needed, %u left", what,
                  static_cast<unsigned>(needed), static_cast<unsigned>(left));
}

bool StartCode(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// Whether a packet of the format starts at p; p holds at least 4 bytes.
bool StartsAt(int format, const uint8_t* p) {
    if (format == QZR_FORMAT_TOLV) {
        return std::memcmp(p, "TOLV", 4) == 0;
    }
    return StartCode(p) && FindKind(format, p[3]) != nullptr;
}

// The first i in [0, n - 3) at which a packet starts, or n - 3 when none does
// (the last three positions need bytes that are not there yet). n >= 4.
size_t FindStart(int format, const uint8_t* p, size_t n) {
    const size_t last = n - 3;  // positions [0, last) have 4 bytes
    const uint8_t lead = format == QZR_FORMAT_TOLV ? 'T' : 0;
    size_t i = 0;
    while (i < last) {
        const void* hit = std::memchr(p + i, lead, last - i);
        if (hit == nullptr) {
            return last;
        }
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
        if (StartsAt(format, p + i)) {
            return i;
        }
        ++i;
    }
    return last;
}

// ---- one candidate packet at p, of which avail bytes are known ----

Outcome ParseTolv(const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& pk,
                  QZR_Problem& pr) {
    if (avail < 4) {
        return final ? Outcome{Outcome::NotAStart, 0} : Need(4);
    }
    if (std::memcmp(p, "TOLV", 4) != 0) {
        return {Outcome::NotAStart, 0};
    }
    if (avail < kTolvHeader) {
        return final ? Truncated(pr, at, "TOLV header", kTolvHeader, avail) : Need(kTolvHeader);
    }
    uint32_t sum = 0;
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
    if (total < least) {
        return Damage(pr, at + 12, QZR_PROBLEM_LENGTH, "total length %u is below the least %u",
                      total, static_cast<unsigned>(least));
    }
    if (total - least > kMaxPayload) {
        return Damage(pr, at + 12, QZR_PROBLEM_LENGTH, "total length %u is above the most %u",
                      total, static_cast<unsigned>(least + kMaxPayload));
    }
    if (total > avail) {
        return final ? Truncated(pr, at, "TOLV packet", total, avail) : Need(total);
    }
    if (ext == 8 && (p[24] != 0x80 || p[28] != 0x81)) {
        return Damage(pr, at + 24, QZR_PROBLEM_FIELD,
                      "video extension tags %02X and %02X, not 80 and 81", p[24], p[28]);
    }
    if (ext == 4 && p[24] != 0x83) {
        return Damage(pr, at + 24, QZR_PROBLEM_FIELD, "audio extension tag %02X, not 83", p[24]);
    }
    const uint8_t* trailer = p + total - kTolvTrailer;
    if (std::memcmp(trailer, "tolv", 4) != 0) {
        return Damage(pr, at + total - kTolvTrailer, QZR_PROBLEM_FIELD,
                      "trailer magic is not \"tolv\"");
    }
    if (Le32(trailer + 4) != total) {
        return Damage(pr, at + total - 4, QZR_PROBLEM_LENGTH, "trailer length %u, header says %u",
                      Le32(trailer + 4), total);
    }
    pk.kind = row->kind;
    pk.size = total;
    pk.payload = p + kTolvHeader + ext;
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
        pk.fields |= QZR_HAS_CLOCK;
        pk.clock = Le16(p + 20);
        if (ext == 8) {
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

Outcome ParseNew(const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& pk,
                 QZR_Problem& pr) {
    if (avail < 4) {
        return final ? Outcome{Outcome::NotAStart, 0} : Need(4);
    }
    const KindRow* row = StartCode(p) ? FindKind(QZR_FORMAT_NEW, p[3]) : nullptr;
    if (row == nullptr) {
        return {Outcome::NotAStart, 0};
    }
    const uint8_t type = p[3];
    const size_t header = row->header;
    const bool key = row->kind == QZR_KIND_KEY;
    if (avail < header) {
        return final ? Truncated(pr, at, key ? "New key-frame header" : "New header", header, avail)
                     : Need(header);
    }
    uint32_t length;
    size_t lengthAt;
    if (key) {
        if (p[4] > (type == 0xFD ? 1 : 0)) {
            return Damage(pr, at + 4, QZR_PROBLEM_FIELD, "byte 4 is %02X in a packet of type %02X",
                          p[4], type);
        }
        pk.fields = QZR_HAS_FRAME_RATE | QZR_HAS_ATTRIBUTE | QZR_HAS_SIZE | QZR_HAS_TIME;
        pk.frameRate = p[5] & 0x1Fu;
        pk.attribute = uint32_t{p[5]} >> 5;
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
    if (length > avail - header) {
        return final ? Truncated(pr, at, "New packet", header + length, avail)
                     : Need(header + length);
    }
    pk.kind = row->kind;
    pk.size = static_cast<uint32_t>(header + length);
    pk.payload = p + header;
    pk.payloadSize = length;
    return {Outcome::Packet, 0};
}

Outcome ParseSh(const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& pk,
                QZR_Problem& pr) {
    if (avail < 4) {
        return final ? Outcome{Outcome::NotAStart, 0} : Need(4);
    }
    const KindRow* row = StartCode(p) ? FindKind(QZR_FORMAT_SH, p[3]) : nullptr;
    if (row == nullptr) {
        return {Outcome::NotAStart, 0};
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
        pk.payloadSize = kShPacket - kShHeader;
        pk.fields = QZR_HAS_FRAME_RATE | QZR_HAS_SIZE | QZR_HAS_TIME | QZR_HAS_NUMBER;
        pk.frameRate = uint32_t{p[5]} >> 3;
        pk.width = ((sizeWord >> 3) & 0x3F) * 16;
        pk.height = ((sizeWord >> 9) & 0x7F) * 16;
        pk.packedTime = Le32(p + 8);
        pk.number = Le32(p + 12);
        return {Outcome::Packet, 0};
    }
    for (size_t i = 8; i < kShHeader; ++i) {
        if (p[i] != 0) {
            return Damage(pr, at + i, QZR_PROBLEM_FIELD, "Sh audio header byte %u is %02X, not 00",
                          static_cast<unsigned>(i), p[i]);
        }
    }
    const uint32_t length = Le16(p + 6);
    if (length > avail - kShHeader) {
        return final ? Truncated(pr, at, "Sh audio packet", kShHeader + length, avail)
                     : Need(kShHeader + length);
    }
    pk.kind = QZR_KIND_AUDIO;
    pk.size = static_cast<uint32_t>(kShHeader + length);
    pk.payload = p + kShHeader;
    pk.payloadSize = length;
    pk.fields = QZR_HAS_ENCODING | QZR_HAS_RATE_CODE;
    pk.encoding = p[4];
    pk.rateCode = p[5];
    return {Outcome::Packet, 0};
}

Outcome Parse(int format, const uint8_t* p, size_t avail, bool final, uint64_t at, QZR_Packet& pk,
              QZR_Problem& pr) {
    pk.offset = at;
    pk.type = avail > 4 ? p[format == QZR_FORMAT_TOLV ? 4 : 3] : 0;
    switch (format) {
        case QZR_FORMAT_TOLV: return ParseTolv(p, avail, final, at, pk, pr);
        case QZR_FORMAT_NEW: return ParseNew(p, avail, final, at, pk, pr);
        default: return ParseSh(p, avail, final, at, pk, pr);
    }
}

// Problems of reading data[0, size) as format, up to the first candidate that
// needs more bytes: how auto-detection weighs New against Sh.
size_t CountProblems(int format, const uint8_t* data, size_t size, bool final) {
    QZR_Packet pk;
    QZR_Problem pr;
    size_t problems = 0;
    size_t pos = 0;
    bool haveNumber = false;
    uint32_t last = 0;
    while (pos < size) {
        const Outcome o = Parse(format, data + pos, size - pos, final, pos, pk, pr);
        if (o.kind == Outcome::NeedMore) {
            break;
        }
        if (o.kind == Outcome::Packet) {
            if (pk.kind == QZR_KIND_CHUNK) {
                problems += haveNumber && pk.number != last + 1;
                haveNumber = true;
                last = pk.number;
            }
            pos += pk.size;
            continue;
        }
        ++problems;
        ++pos;
        if (size - pos < 4) {
            break;
        }
        pos += FindStart(format, data + pos, size - pos);
    }
    return problems;
}

}  // namespace
}  // namespace qzread

using namespace qzread;

struct QZR_Reader {
    int format = QZR_FORMAT_AUTO;
    bool detecting = false;  // created with QZR_FORMAT_AUTO and not decided yet
    bool notAStream = false;
    bool ended = false;
    bool needData = true;  // QZR_Next said QZR_NEED_DATA: the host may feed

    // The window: buf[head, len) then in[inPos, inSize); its first byte is at
    // stream offset pos.
    uint8_t* buf = nullptr;
    size_t head = 0;
    size_t len = 0;
    const uint8_t* in = nullptr;
    size_t inSize = 0;
    size_t inPos = 0;
    uint64_t pos = 0;
    uint64_t fed = 0;

    bool scanning = false;  // looking for the next packet start
    bool garbage = false;   // ... after bytes that started no packet, from garbageAt
    uint64_t garbageAt = 0;
    size_t consume = 0;        // bytes of the last reported packet, dropped on the next call
    bool havePending = false;  // a packet reported after its number-gap problem
    QZR_Packet pending{};
    bool haveNumber = false;
    uint32_t lastNumber = 0;

    size_t Buffered() const { return len - head; }
    size_t Lent() const { return inSize - inPos; }

    void Drop(size_t n) {
        pos += n;
        const size_t fromBuf = n < Buffered() ? n : Buffered();
        head += fromBuf;
        inPos += n - fromBuf;
        if (head == len) {
            head = len = 0;
        }
    }

    // Moves bytes of the piece into the buffer until it holds `needed` bytes
    // or the piece is used up; true when it holds them. needed <= kMaxPacket.
    bool Gather(size_t needed) {
        if (Buffered() >= needed) {
            return true;
        }
        if (head + needed > kCapacity) {
            std::memmove(buf, buf + head, Buffered());
            len -= head;
            head = 0;
        }
        size_t take = needed - Buffered();
        if (take > Lent()) {
            take = Lent();
        }
        if (take == 0) {
            return Buffered() >= needed;  // (the piece may be null)
        }
        std::memcpy(buf + len, in + inPos, take);
        len += take;
        inPos += take;
        return Buffered() >= needed;
    }

    // The rest of the piece goes into the buffer; the host may feed again.
    int NeedData() {
        Gather(Buffered() + Lent());
        needData = true;
        return QZR_NEED_DATA;
    }

    int Deliver(const QZR_Packet& pk, QZR_Packet* out, QZR_Problem* problem) {
        consume = pk.size;
        if (pk.kind == QZR_KIND_CHUNK) {
            const bool gap = haveNumber && pk.number != lastNumber + 1;
            const uint32_t expected = lastNumber + 1;
            haveNumber = true;
            lastNumber = pk.number;
            if (gap) {
                pending = pk;
                havePending = true;
                consume = 0;
                Damage(*problem, pk.offset + 12, QZR_PROBLEM_NUMBER_GAP,
                       "packet number %u, expected %u", pk.number, expected);
                return QZR_PROBLEM;
            }
        }
        *out = pk;
        return QZR_PACKET;
    }

    int EndOfGarbage(QZR_Problem* problem) {
        scanning = false;
        if (!garbage) {
            return kGoOn;
        }
        garbage = false;
        problem->offset = garbageAt;
        problem->length = pos - garbageAt;
        problem->kind = QZR_PROBLEM_NOT_A_START;
        // (Digits by hand: not every C runtime's printf knows 64-bit lengths.)
        char digits[24];
        size_t n = 0;
        for (uint64_t v = pos - garbageAt; n == 0 || v != 0; v /= 10) {
            digits[n++] = static_cast<char>('0' + v % 10);
        }
        size_t at = 0;
        while (n > 0) {
            problem->message[at++] = digits[--n];
        }
        std::snprintf(problem->message + at, sizeof problem->message - at,
                      " bytes that start no packet");
        return QZR_PROBLEM;
    }

    // Looks for the next packet start; returns an event, or kGoOn to parse.
    int Scan(QZR_Problem* problem) {
        for (;;) {
            if (Buffered() >= 4) {
                const size_t i = FindStart(format, buf + head, Buffered());
                Drop(i);
                if (Buffered() >= 4) {
                    return EndOfGarbage(problem);  // found one inside the buffer
                }
            }
            if (Buffered() > 0) {
                // 1 to 3 bytes kept: look across into the piece.
                uint8_t probe[4];
                const size_t kept = Buffered();
                const size_t more = Lent() < 4 - kept ? Lent() : 4 - kept;
                std::memcpy(probe, buf + head, kept);
                if (more != 0) {
                    std::memcpy(probe + kept, in + inPos, more);
                }
                if (kept + more < 4) {
                    if (!ended) {
                        return NeedData();
                    }
                    Drop(kept);  // the last bytes start nothing
                    return EndOfGarbage(problem);
                }
                if (StartsAt(format, probe)) {
                    return EndOfGarbage(problem);
                }
                Drop(1);
                continue;
            }
            if (Lent() == 0) {
                if (!ended) {
                    return NeedData();
                }
                return EndOfGarbage(problem);
            }
            if (Lent() < 4) {
                return NeedData();  // keeps the bytes; they may begin a start
            }
            const size_t i = FindStart(format, in + inPos, Lent());
            Drop(i);
            if (Lent() >= 4) {
                return EndOfGarbage(problem);
            }
        }
    }

    // Decides the format from the first bytes; returns an event, or kGoOn
    // when decided.
    int Detect(QZR_Problem* problem) {
        if (!Gather(4)) {
            if (!ended) {
                return NeedData();
            }
            if (Buffered() == 0) {
                return QZR_FINISHED;
            }
        } else {
            const uint8_t* p = buf + head;
            if (std::memcmp(p, "TOLV", 4) == 0) {
                format = QZR_FORMAT_TOLV;
            } else if (StartCode(p) && p[3] == 0xF0) {
                if (!Gather(kDetectWindow) && !ended) {
                    return NeedData();
                }
                const size_t sh = CountProblems(QZR_FORMAT_SH, buf + head, Buffered(), ended);
                const size_t nw = CountProblems(QZR_FORMAT_NEW, buf + head, Buffered(), ended);
                format = nw < sh ? QZR_FORMAT_NEW : QZR_FORMAT_SH;
            } else if (StartCode(p) && FindKind(QZR_FORMAT_SH, p[3]) != nullptr) {
                format = QZR_FORMAT_SH;
            } else if (StartCode(p) && FindKind(QZR_FORMAT_NEW, p[3]) != nullptr) {
                format = QZR_FORMAT_NEW;
            }
            if (format != QZR_FORMAT_AUTO) {
                detecting = false;
                return kGoOn;
            }
        }
        detecting = false;
        notAStream = true;
        Damage(*problem, 0, QZR_PROBLEM_NOT_A_STREAM,
               "the stream starts with no TOLV, New or Sh packet");
        return QZR_PROBLEM;
    }

    int Next(QZR_Packet* packet, QZR_Problem* problem) {
        if (consume != 0) {
            Drop(consume);
            consume = 0;
        }
        if (havePending) {
            havePending = false;
            *packet = pending;
            consume = pending.size;
            return QZR_PACKET;
        }
        if (detecting) {
            if (const int event = Detect(problem); event != kGoOn) {
                return event;
            }
        }
        if (notAStream) {
            Drop(Buffered() + Lent());
            return ended ? QZR_FINISHED : NeedData();
        }
        for (;;) {
            if (scanning) {
                if (const int event = Scan(problem); event != kGoOn) {
                    return event;
                }
            }
            const bool inBuffer = Buffered() > 0;
            const uint8_t* p = inBuffer ? buf + head : in + inPos;
            const size_t avail = inBuffer ? Buffered() : Lent();
            if (avail == 0) {
                return ended ? QZR_FINISHED : NeedData();
            }
            QZR_Packet pk{};
            const Outcome o = Parse(format, p, avail, ended, pos, pk, *problem);
            switch (o.kind) {
                case Outcome::Packet: return Deliver(pk, packet, problem);
                case Outcome::NeedMore:
                    if (!inBuffer || !Gather(o.needed)) {
                        return NeedData();
                    }
                    continue;
                case Outcome::Damaged:
                    Drop(1);
                    scanning = true;
                    garbage = false;
                    return QZR_PROBLEM;
                case Outcome::NotAStart:
                    garbageAt = pos;
                    Drop(1);
                    scanning = true;
                    garbage = true;
                    continue;
            }
        }
    }
};

extern "C" {

QZR_Reader* QZR_Create(int format) {
    if (format != QZR_FORMAT_AUTO && format != QZR_FORMAT_TOLV && format != QZR_FORMAT_NEW &&
        format != QZR_FORMAT_SH) {
        return nullptr;
    }
    QZR_Reader* r = new (std::nothrow) QZR_Reader;
    if (r == nullptr) {
        return nullptr;
    }
    r->buf = new (std::nothrow) uint8_t[kCapacity];
    if (r->buf == nullptr) {
        delete r;
        return nullptr;
    }
    r->format = format;
    r->detecting = format == QZR_FORMAT_AUTO;
    return r;
}

void QZR_Destroy(QZR_Reader* reader) {
    if (reader != nullptr) {
        delete[] reader->buf;
        delete reader;
    }
}

int QZR_Feed(QZR_Reader* reader, const void* data, size_t size) {
    if (reader == nullptr || (data == nullptr && size != 0)) {
        return QZR_ERR_PARAM;
    }
    if (!reader->needData || reader->ended) {
        return QZR_ERR_STATE;
    }
    reader->in = static_cast<const uint8_t*>(data);
    reader->inSize = size;
    reader->inPos = 0;
    reader->fed += size;
    reader->needData = false;
    return QZR_OK;
}

int QZR_End(QZR_Reader* reader) {
    if (reader == nullptr) {
        return QZR_ERR_PARAM;
    }
    if (!reader->needData && !reader->ended) {
        return QZR_ERR_STATE;
    }
    reader->ended = true;
    reader->needData = false;
    reader->in = nullptr;
    reader->inSize = reader->inPos = 0;
    return QZR_OK;
}

int QZR_Next(QZR_Reader* reader, QZR_Packet* packet, QZR_Problem* problem) {
    if (reader == nullptr || packet == nullptr || problem == nullptr) {
        return QZR_ERR_PARAM;
    }
    if (reader->needData && !reader->ended) {
        return QZR_NEED_DATA;
    }
    return reader->Next(packet, problem);
}

int QZR_GetFormat(const QZR_Reader* reader) {
    return reader == nullptr || reader->detecting || reader->notAStream ? QZR_FORMAT_AUTO
                                                                        : reader->format;
}

uint64_t QZR_BytesRead(const QZR_Reader* reader) {
    return reader == nullptr ? 0 : reader->fed - reader->Lent();
}

const char* QZR_KindName(uint32_t kind) {
    return KindName(kind);
}

const char* QZR_FormatName(int format) {
    switch (format) {
        case QZR_FORMAT_TOLV: return "tolv";
        case QZR_FORMAT_NEW: return "new";
        case QZR_FORMAT_SH: return "sh";
        default: return "?";
    }
}

uint32_t QZR_SampleRateHz(uint32_t rateCode) {
    static const uint32_t kRates[] = {4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
    return rateCode >= 1 && rateCode <= 9 ? kRates[rateCode - 1] : 0;
}

QZR_Time QZR_UnpackTime(uint32_t packed) {
    return {2000 + (packed >> 26), (packed >> 22) & 0x0F, (packed >> 17) & 0x1F,
            (packed >> 12) & 0x1F, (packed >> 6) & 0x3F,  packed & 0x3F};
}

}  // extern "C"
