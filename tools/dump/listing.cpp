// qzdump's listing lines, compact or JSON (listing.h).
#include "dump/listing.h"

#include <cstring>

#include "dump/packed_time.h"
#include "media/loss_counter.h"
#include "media/stream_format.h"

namespace qztools {
namespace {

// Gathers a stream's totals and formats packets, problems and those totals as text lines. Each
// line starts with Begin, adds its fields through Key and the value writers, and is closed by End,
// which is where a filled buffer goes out to the stream. The writers share one buffer and a write
// position that Room may move, so a pointer into the buffer does not outlast the next Room call.
// The first write error is kept, and Flush reports it.
constexpr size_t kFlushAt = 60 * 1024;  // written in pieces of about this size

}  // namespace

void Summary::Count(const QZR_Packet& p) {
    ++packets;
    // Kinds of 6 and above share slot 0, which keeps the index inside the array.
    ++byKind[p.kind < 6 ? p.kind : 0];
    payloadBytes += p.payloadSize;
    if ((p.fields & QZR_HAS_FRAME_RATE) && p.frameRate != 0 && p.frameRate != frameRate) {
        // The frames so far last at the rate they carried.
        if (frameRate != 0) {
            // Closes the run at the old rate: 50 frames at 25 add 2 seconds, and counting starts
            // again at 0. Frames seen before any rate are not closed here, so they last at the
            // first rate that comes. This runs before the packet's own frame is counted, so a
            // frame that brings a new rate counts at the new one.
            secondsBefore += static_cast<double>(framesAtRate) / frameRate;
            framesAtRate = 0;
        }
        frameRate = p.frameRate;
    }
    if (p.kind == QZR_KIND_KEY || p.kind == QZR_KIND_PREDICTED || p.kind == QZR_KIND_PICTURE) {
        ++videoFrames;
        ++framesAtRate;
    }
    if (p.fields & QZR_HAS_TIME) {
        if (!haveTime) {
            firstTime = p.packedTime;
            haveTime = true;
        }
        // The call stands left of the || so that the watch sees every time, even once a step back
        // was found.
        timesStepBack = stepBack.SteppedBack(p.packedTime) || timesStepBack;
        lastTime = p.packedTime;
    }
}

Listing::Listing(std::FILE* out, const char* name, bool json)
    : m_out(out), m_name(name), m_json(json), m_eachLine(out == stderr) {
    // The 4096 bytes beyond the flush mark let a usual line that starts just below it finish
    // without growing the buffer.
    m_buffer.resize(kFlushAt + 4096);
    m_at = m_buffer.data();
    m_end = m_buffer.data() + m_buffer.size();
}

void Listing::Grow(size_t n) {
    // The resize may move the storage, so the position is kept as a count and both pointers are
    // set anew from it.
    const size_t held = Held();
    m_buffer.resize(held + n + 4096);
    m_at = m_buffer.data() + held;
    m_end = m_buffer.data() + m_buffer.size();
}

inline char* Listing::Room(size_t n) {
    if (static_cast<size_t>(m_end - m_at) < n) {
        Grow(n);
    }
    return m_at;
}

inline void Listing::Put(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    m_at += text.size();
}

inline void Listing::PutChar(char c) {
    *Room(1) = c;
    ++m_at;
}

// Decimal digits, zero-padded to width (at most 20), two at a time.
inline void Listing::PutNumber(uint64_t v, int width) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // The digits end at digits[20]; all 20 bytes from the first are copied
    // (a copy of fixed size, no count of digits first), and what follows the
    // number is written over by the rest of the line.
    constexpr size_t kMost = 20;
    // Twice the longest number: the digits fill the first half from its end backwards, and the
    // fixed 20-byte copy may run on into the second half without leaving the array.
    char digits[2 * kMost];
    char* at = digits + kMost;
    // 1234 stores the pair 34 and leaves 12, which the step after the loop stores as a pair; a
    // single digit left over is stored alone.
    while (v >= 100) {
        const size_t pair = static_cast<size_t>(v % 100) * 2;
        v /= 100;
        *--at = kPairs[pair + 1];
        *--at = kPairs[pair];
    }
    if (v >= 10) {
        *--at = kPairs[v * 2 + 1];
        *--at = kPairs[v * 2];
    } else {
        *--at = static_cast<char>('0' + v);
    }
    // 7 with width 2 becomes 07; a number already wider than width is not cut.
    while (digits + kMost - at < width) {
        *--at = '0';
    }
    // Reserves all 20 bytes although m_at moves on only by the digits in use, because the copy
    // writes that many.
    std::memcpy(Room(kMost), at, kMost);
    m_at += digits + kMost - at;
}

inline void Listing::Begin(std::string_view record) {
    if (m_json) {
        Put("{\"record\":\"");
        Put(record);
        PutChar('"');
    } else {
        Put(record);
    }
}

inline void Listing::Key(std::string_view key) {
    // The key goes out unescaped, so it must hold no quote, backslash or control character.
    if (m_json) {
        Put(",\"");
        Put(key);
        Put("\":");
    } else {
        char* const at = Room(key.size() + 2);
        at[0] = '|';
        std::memcpy(at + 1, key.data(), key.size());
        at[key.size() + 1] = '=';
        m_at = at + key.size() + 2;
    }
}

inline void Listing::Num(std::string_view key, uint64_t v) {
    Key(key);
    PutNumber(v, 1);
}

void Listing::Text(std::string_view key, std::string_view v) {
    Key(key);
    if (!m_json) {
        Put(v);
        return;
    }
    PutChar('"');
    for (const char c : v) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            Put("\\u00");
            PutChar(kHex[u >> 4]);
            PutChar(kHex[u & 15]);
            continue;
        }
        if (c == '"' || c == '\\') {
            PutChar('\\');
        }
        PutChar(c);
    }
    PutChar('"');
}

void Listing::Time(std::string_view key, uint32_t packed) {
    Key(key);
    if (m_json) {
        PutChar('"');
    }
    // Packets of one second share their time: it is formatted once.
    if (!m_haveTime || packed != m_timePacked) {
        const QZR_Time t = QZR_UnpackTime(packed);
        // Kept as an offset, since the writes below may move the buffer and leave a pointer stale.
        const size_t start = Held();
        // YYYY-MM-DD HH:MM:SS
        const uint32_t parts[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
        static const char kBefore[6] = {0, '-', '-', ' ', ':', ':'};
        for (int i = 0; i < 6; ++i) {
            if (kBefore[i] != 0) {
                PutChar(kBefore[i]);
            }
            PutNumber(parts[i], i == 0 ? 4 : 2);
        }
        m_timeLength = Held() - start;
        // Six numbers of at most 10 digits and five separators make 65 characters, which fit
        // m_timeText.
        std::memcpy(m_timeText, m_buffer.data() + start, m_timeLength);
        m_timePacked = packed;
        m_haveTime = true;
    } else {
        Put({m_timeText, m_timeLength});
    }
    if (m_json) {
        PutChar('"');
    }
}

void Listing::End() {
    if (m_json) {
        PutChar('}');
    }
    PutChar('\n');
    // Tested only at the end of a line, so a piece written out never stops inside one.
    if (m_eachLine || Held() >= kFlushAt) {
        Write(m_buffer.data(), Held());
        m_at = m_buffer.data();
    }
}

void Listing::Write(const char* data, size_t size) {
    // Cleared first so that an old value is not taken for this write's cause; EIO stands in when a
    // short write sets none. After a first error nothing more is written, and that error stays.
    errno = 0;
    if (m_errno == 0 && std::fwrite(data, 1, size, m_out) != size) {
        m_errno = errno != 0 ? errno : EIO;
    }
}

void Listing::Packet(const QZR_Packet& p) {
    static const char kHex[] = "0123456789ABCDEF";
    // Two characters without a terminating zero, so the length is passed along with them: type
    // 0x2A gives 2A.
    const char type[2] = {kHex[(p.type >> 4) & 15], kHex[p.type & 15]};
    Begin("packet");
    Num("offset", p.offset);
    Text("kind", KindName(p.kind));
    Text("type", {type, 2});
    Num("size", p.size);
    if (p.fields & QZR_HAS_NUMBER) {
        Num("number", p.number);
    }
    if (p.fields & QZR_HAS_TIME) {
        Time("time", p.packedTime);
    }
    if (p.fields & QZR_HAS_CLOCK) {
        Num("clock", p.clock);
    }
    if (p.fields & QZR_HAS_SIZE) {
        Num("width", p.width);
        Num("height", p.height);
    }
    if (p.fields & QZR_HAS_FRAME_RATE) {
        Num("frame_rate", p.frameRate);
    }
    if (p.fields & QZR_HAS_ENCODING) {
        Num("encoding", p.encoding);
    }
    if (p.fields & QZR_HAS_RATE_CODE) {
        const uint32_t hz = QZR_SampleRateHz(p.rateCode);
        // A code that maps to no rate is listed raw under a key of its own, so it cannot be read
        // as a frequency in Hz.
        if (hz != 0) {
            Num("sample_rate", hz);
        } else {
            Num("rate_code", p.rateCode);
        }
    }
    if (p.fields & QZR_HAS_ATTRIBUTE) {
        Num("attribute", p.attribute);
    }
    Num("payload", p.payloadSize);
    End();
}

std::string_view Listing::KindName(uint32_t kind) {
    // The cache has 8 slots, so higher kinds are looked up each time; a null data pointer below
    // marks a slot not filled yet.
    if (kind >= kKinds) {
        return QZR_KindName(kind);
    }
    if (m_kindNames[kind].data() == nullptr) {
        m_kindNames[kind] = QZR_KindName(kind);
    }
    return m_kindNames[kind];
}

void Listing::Problem(const QZR_Problem& problem) {
    Begin("problem");
    Num("offset", problem.offset);
    Text("message", problem.message);
    End();
}

void Listing::Totals(const Summary& s, int format, uint64_t bytes,
                     const qzmedia::LossCounter* loss) {
    Begin("summary");
    Text("format", QZR_FormatName(format));
    Num("packets", s.packets);
    for (uint32_t kind :
         {QZR_KIND_KEY, QZR_KIND_PREDICTED, QZR_KIND_PICTURE, QZR_KIND_AUDIO, QZR_KIND_CHUNK}) {
        // Kinds that did not occur get no key, so a reader of the summary must take a missing one
        // as 0.
        if (s.byKind[kind] != 0) {
            Num(QZR_KindName(kind), s.byKind[kind]);
        }
    }
    Num("bytes", bytes);
    Num("payload_bytes", s.payloadBytes);
    if (s.haveTime) {
        Time("first_time", s.firstTime);
        Time("last_time", s.lastTime);
    }
    // Frames over the rate each carried where the stream has frames; the chunked Sh
    // video has none, so its duration is not known.
    if (s.videoFrames != 0 && s.frameRate != 0) {
        // A variable frame rate (or a rounded one) makes the count wrong over
        // time: where the packed times say otherwise by more than their
        // whole-second steps can, they give the duration.
        const double duration = s.secondsBefore + static_cast<double>(s.framesAtRate) / s.frameRate;
        const double span =
            s.haveTime ? static_cast<double>(PackedSeconds(s.lastTime) - PackedSeconds(s.firstTime))
                       : 0;
        // (Times that step back, a clock set back or recordings joined, say
        // nothing of it: the count stands.)
        const bool fromTimes =
            s.haveTime && !s.timesStepBack && (duration > span + 2 || duration < span - 1);
        char buf[32];
        // With times 10 seconds apart, a count of 9 to 12 seconds stands; a count of 15 is dropped
        // for 11.00, the span plus one second for the last time's own second.
        std::snprintf(buf, sizeof buf, "%.2f", fromTimes ? span + 1 : duration);
        Key("duration");
        Put(buf);
        if (fromTimes) {
            Text("duration_from", "times");
        }
    }
    if (s.haveSpan) {
        char buf[32];
        // Milliseconds as seconds with three decimals: 12345 gives 12.345.
        std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(s.spanMs) / 1000);
        Key("span");
        Put(buf);
    }
    Num("problems", s.problems);
    if (loss != nullptr) {
        // The figures of qzdump's loss line.
        Num("lost", loss->Lost());
        Num("reordered", loss->Late());
        Num("restarts", loss->Restarts());
        Num("damaged_numbers", loss->Damaged());
    }
    End();
}

bool Listing::Flush(std::string& error) {
    Write(m_buffer.data(), Held());
    m_at = m_buffer.data();
    errno = 0;
    // fwrite may only have filled stdio's own buffer, so an error such as a full disk can first
    // show when that is flushed. A failure stays recorded, and later calls return false as well.
    if (m_errno == 0 && (std::fflush(m_out) != 0 || std::ferror(m_out) != 0)) {
        m_errno = errno != 0 ? errno : EIO;
    }
    if (m_errno != 0) {
        error = std::string(m_name) + ": " + std::strerror(m_errno);
        return false;
    }
    return true;
}

}  // namespace qztools
