// The reader's window and state machine (reader.h): feeding, gathering a
// candidate's bytes, resynchronising after a problem, detection, and the
// records handed to the host.
#include "reader.h"

#include <cstdio>
#include <cstring>

#include "detect.h"
#include "parsers/parse.h"

using namespace qzread;

namespace {

// What the steps of Next return when they reported nothing: go on.
constexpr int kGoOn = -100;
// How far ahead of the packet being parsed the window's bytes are asked
// for: a few Sh packets, so that the header of each (the only bytes of it
// the reader reads) is in the cache when it comes, instead of one miss to
// memory per 1,040 bytes.
constexpr size_t kPrefetchAhead = 4096;

}  // namespace

QZR_Reader::QZR_Reader(int format, uint8_t* buf, size_t capacity, size_t packetBytes,
                       size_t problemBytes)
    : format(format),
      detecting(format == QZR_FORMAT_AUTO),
      buf(buf),
      capacity(capacity),
      packetBytes(packetBytes),
      problemBytes(problemBytes) {}

QZR_Reader::~QZR_Reader() {
    delete[] buf;
}

int QZR_Reader::Feed(const void* data, size_t size) {
    if (!needData || ended) {
        return QZR_ERR_STATE;
    }
    in = static_cast<const uint8_t*>(data);
    inSize = size;
    inPos = 0;
    fed += size;
    needData = false;
    return QZR_OK;
}

int QZR_Reader::End() {
    if (!needData && !ended) {
        return QZR_ERR_STATE;
    }
    ended = true;
    needData = false;
    in = nullptr;
    inSize = inPos = 0;
    return QZR_OK;
}

int QZR_Reader::Format() const {
    return detecting || notAStream ? QZR_FORMAT_AUTO : format;
}

int QZR_Reader::Next(QZR_Packet* packet, QZR_Problem* out) {
    if (needData && !ended) {
        return QZR_NEED_DATA;
    }
    const int event = Step(packet);
    if (event == QZR_PROBLEM) {
        std::memcpy(out, &problem, problemBytes);
    }
    return event;
}

void QZR_Reader::Drop(size_t n) {
    pos += n;
    const size_t fromBuf = n < Buffered() ? n : Buffered();
    head += fromBuf;
    inPos += n - fromBuf;
    if (head == len) {
        head = len = 0;
    }
}

// Moves bytes of the piece into the buffer until it holds `needed` bytes or
// the piece is used up; true when it holds them. needed <= capacity: no
// parser of the reader's format asks for more (reader_limits.h).
bool QZR_Reader::Gather(size_t needed) {
    if (Buffered() >= needed) {
        return true;
    }
    if (head + needed > capacity) {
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
int QZR_Reader::NeedData() {
    Gather(Buffered() + Lent());
    needData = true;
    return QZR_NEED_DATA;
}

int QZR_Reader::Deliver(const QZR_Packet& pk, QZR_Packet* out) {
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
            Damage(problem, pk.offset + 12, QZR_PROBLEM_NUMBER_GAP, "packet number %u, expected %u",
                   pk.number, expected);
            return QZR_PROBLEM;
        }
    }
    std::memcpy(out, &pk, packetBytes);
    return QZR_PACKET;
}

int QZR_Reader::EndOfGarbage() {
    scanning = false;
    if (!garbage) {
        return kGoOn;
    }
    garbage = false;
    problem.offset = garbageAt;
    problem.length = pos - garbageAt;
    problem.kind = QZR_PROBLEM_NOT_A_START;
    // (Digits by hand: not every C runtime's printf knows 64-bit lengths.)
    char digits[24];
    size_t n = 0;
    for (uint64_t v = pos - garbageAt; n == 0 || v != 0; v /= 10) {
        digits[n++] = static_cast<char>('0' + v % 10);
    }
    size_t at = 0;
    while (n > 0) {
        problem.message[at++] = digits[--n];
    }
    std::snprintf(problem.message + at, sizeof problem.message - at, " bytes that start no packet");
    return QZR_PROBLEM;
}

// Looks for the next packet start; returns an event, or kGoOn to parse.
int QZR_Reader::Scan() {
    for (;;) {
        if (Buffered() >= 4) {
            const size_t i = FindStart(format, buf + head, Buffered());
            Drop(i);
            if (Buffered() >= 4) {
                return EndOfGarbage();  // found one inside the buffer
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
                return EndOfGarbage();
            }
            if (StartsAt(format, probe)) {
                return EndOfGarbage();
            }
            Drop(1);
            continue;
        }
        if (Lent() == 0) {
            if (!ended) {
                return NeedData();
            }
            return EndOfGarbage();
        }
        if (Lent() < 4) {
            return NeedData();  // keeps the bytes; they may begin a start
        }
        const size_t i = FindStart(format, in + inPos, Lent());
        Drop(i);
        if (Lent() >= 4) {
            return EndOfGarbage();
        }
    }
}

// Decides the format from the first bytes, which it gathers into the buffer;
// returns an event, or kGoOn when decided.
int QZR_Reader::Detect() {
    for (;;) {
        const Detection d = DetectFormat(buf + head, Buffered(), ended);
        switch (d.kind) {
            case Detection::NeedMore:
                if (!Gather(d.needed) && !ended) {
                    return NeedData();
                }
                continue;  // (at the end, decided from what there is)
            case Detection::Decided:
                format = d.format;
                detecting = false;
                return kGoOn;
            case Detection::Empty: return QZR_FINISHED;
            case Detection::NotAStream:
                detecting = false;
                notAStream = true;
                Damage(problem, 0, QZR_PROBLEM_NOT_A_STREAM,
                       "the stream starts with no TOLV, New or Sh packet");
                return QZR_PROBLEM;
        }
    }
}

int QZR_Reader::Step(QZR_Packet* out) {
    if (consume != 0) {
        Drop(consume);
        consume = 0;
    }
    if (havePending) {
        havePending = false;
        std::memcpy(out, &pending, packetBytes);
        consume = pending.size;
        return QZR_PACKET;
    }
    if (detecting) {
        if (const int event = Detect(); event != kGoOn) {
            return event;
        }
    }
    if (notAStream) {
        Drop(Buffered() + Lent());
        return ended ? QZR_FINISHED : NeedData();
    }
    for (;;) {
        if (scanning) {
            if (const int event = Scan(); event != kGoOn) {
                return event;
            }
        }
        const bool inBuffer = Buffered() > 0;
        const uint8_t* p = inBuffer ? buf + head : in + inPos;
        const size_t avail = inBuffer ? Buffered() : Lent();
        if (avail == 0) {
            return ended ? QZR_FINISHED : NeedData();
        }
#if defined(__GNUC__)
        if (avail > kPrefetchAhead) {
            __builtin_prefetch(p + kPrefetchAhead);
        }
#endif
        QZR_Packet pk{};
        const Outcome o = Parse(format, p, avail, ended, pos, pk, problem);
        switch (o.kind) {
            case Outcome::Packet: return Deliver(pk, out);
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
