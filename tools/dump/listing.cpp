// qzdump's listing lines, compact or JSON (listing.h).
#include "dump/listing.h"

#include <cstring>
#include "dump/video_clock.h"
#include "media/stream_format.h"

namespace qztools {
namespace {

constexpr size_t kFlushAt = 60 * 1024;  // written in pieces of about this size

}  // namespace

void Summary::Count(const QZR_Packet& p) {
    ++packets;
    ++byKind[p.kind < 6 ? p.kind : 0];
    payloadBytes += p.payloadSize;
    if ((p.fields & QZR_HAS_FRAME_RATE) && p.frameRate != 0 && p.frameRate != frameRate) {
        // The frames so far last at the rate they carried.
        if (frameRate != 0) {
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
        lastTime = p.packedTime;
    }
}

Listing::Listing(std::FILE* out, const char* name, bool json)
    : m_out(out), m_name(name), m_json(json), m_eachLine(out == stderr) {
    m_buffer.reserve(kFlushAt + 1024);
}

void Listing::Put(std::string_view text) {
    m_buffer.append(text);
}

void Listing::PutChar(char c) {
    m_buffer.push_back(c);
}

// Decimal digits, zero-padded to width.
void Listing::PutNumber(uint64_t v, int width) {
    char digits[24];
    char* at = digits + sizeof digits;
    do {
        *--at = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (digits + sizeof digits - at < width) {
        *--at = '0';
    }
    m_buffer.append(at, static_cast<size_t>(digits + sizeof digits - at));
}

void Listing::Begin(std::string_view record) {
    if (m_json) {
        Put("{\"record\":\"");
        Put(record);
        PutChar('"');
    } else {
        Put(record);
    }
}

void Listing::Key(std::string_view key) {
    if (m_json) {
        Put(",\"");
        Put(key);
        Put("\":");
    } else {
        PutChar('|');
        Put(key);
        PutChar('=');
    }
}

void Listing::Num(std::string_view key, uint64_t v) {
    Key(key);
    PutNumber(v, 1);
}

void Listing::Text(std::string_view key, const char* v) {
    Key(key);
    if (!m_json) {
        Put(v);
        return;
    }
    PutChar('"');
    for (const char* c = v; *c != '\0'; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        if (u < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            Put("\\u00");
            PutChar(kHex[u >> 4]);
            PutChar(kHex[u & 15]);
            continue;
        }
        if (*c == '"' || *c == '\\') {
            PutChar('\\');
        }
        PutChar(*c);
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
        const std::string::size_type start = m_buffer.size();
        // YYYY-MM-DD HH:MM:SS
        const uint32_t parts[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
        static const char kBefore[6] = {0, '-', '-', ' ', ':', ':'};
        for (int i = 0; i < 6; ++i) {
            if (kBefore[i] != 0) {
                PutChar(kBefore[i]);
            }
            PutNumber(parts[i], i == 0 ? 4 : 2);
        }
        m_timeText.assign(m_buffer, start, std::string::npos);
        m_timePacked = packed;
        m_haveTime = true;
    } else {
        m_buffer.append(m_timeText);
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
    if (m_eachLine || m_buffer.size() >= kFlushAt) {
        Write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
}

void Listing::Write(const char* data, size_t size) {
    errno = 0;
    if (m_errno == 0 && std::fwrite(data, 1, size, m_out) != size) {
        m_errno = errno != 0 ? errno : EIO;
    }
}

void Listing::Packet(const QZR_Packet& p) {
    static const char kHex[] = "0123456789ABCDEF";
    const char type[3] = {kHex[(p.type >> 4) & 15], kHex[p.type & 15], '\0'};
    Begin("packet");
    Num("offset", p.offset);
    Text("kind", QZR_KindName(p.kind));
    Text("type", type);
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

void Listing::Problem(const QZR_Problem& problem) {
    Begin("problem");
    Num("offset", problem.offset);
    Text("message", problem.message);
    End();
}

void Listing::Totals(const Summary& s, int format, uint64_t bytes) {
    Begin("summary");
    Text("format", QZR_FormatName(format));
    Num("packets", s.packets);
    for (uint32_t kind :
         {QZR_KIND_KEY, QZR_KIND_PREDICTED, QZR_KIND_PICTURE, QZR_KIND_AUDIO, QZR_KIND_CHUNK}) {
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
        const bool fromTimes = s.haveTime && (duration > span + 2 || duration < span - 1);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", fromTimes ? span + 1 : duration);
        Key("duration");
        Put(buf);
        if (fromTimes) {
            Text("duration_from", "times");
        }
    }
    if (s.haveSpan) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(s.spanMs) / 1000);
        Key("span");
        Put(buf);
    }
    Num("problems", s.problems);
    End();
}

bool Listing::Flush(std::string& error) {
    Write(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    errno = 0;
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
