// qzdump's listing lines, compact or JSON (listing.h).
#include "dump/listing.h"

#include "common/stream_format.h"
#include "dump/video_clock.h"

namespace qztools {
namespace {

std::string JsonEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// One output line: compact "a=1|b=2" or a JSON object.
class Line {
  public:
    Line(bool json, const char* record) : m_json(json) {
        if (json) {
            m_text = std::string("{\"record\":\"") + record + "\"";
        } else {
            m_text = record;
        }
    }
    Line& Num(const char* key, uint64_t v) { return Raw(key, std::to_string(v)); }
    Line& Text(const char* key, const std::string& v) {
        return Raw(key, m_json ? "\"" + JsonEscape(v) + "\"" : v);
    }
    Line& Raw(const char* key, const std::string& v) {
        m_text += m_json ? std::string(",\"") + key + "\":" + v : std::string("|") + key + "=" + v;
        return *this;
    }
    void Print(std::FILE* out) { std::fprintf(out, "%s%s\n", m_text.c_str(), m_json ? "}" : ""); }

  private:
    bool m_json;
    std::string m_text;
};

std::string TimeText(uint32_t packed) {
    const QZR_Time t = QZR_UnpackTime(packed);
    return FormatDateTime({t.year, t.month, t.day, t.hour, t.minute, t.second});
}

}  // namespace

void PrintPacket(const QZR_Packet& p, bool json, std::FILE* out) {
    Line line(json, "packet");
    line.Num("offset", p.offset).Text("kind", QZR_KindName(p.kind)).Text("type", Hex2(p.type));
    line.Num("size", p.size);
    if (p.fields & QZR_HAS_NUMBER) {
        line.Num("number", p.number);
    }
    if (p.fields & QZR_HAS_TIME) {
        line.Text("time", TimeText(p.packedTime));
    }
    if (p.fields & QZR_HAS_CLOCK) {
        line.Num("clock", p.clock);
    }
    if (p.fields & QZR_HAS_SIZE) {
        line.Num("width", p.width).Num("height", p.height);
    }
    if (p.fields & QZR_HAS_FRAME_RATE) {
        line.Num("frame_rate", p.frameRate);
    }
    if (p.fields & QZR_HAS_ENCODING) {
        line.Num("encoding", p.encoding);
    }
    if (p.fields & QZR_HAS_RATE_CODE) {
        const uint32_t hz = QZR_SampleRateHz(p.rateCode);
        if (hz != 0) {
            line.Num("sample_rate", hz);
        } else {
            line.Num("rate_code", p.rateCode);
        }
    }
    if (p.fields & QZR_HAS_ATTRIBUTE) {
        line.Num("attribute", p.attribute);
    }
    line.Num("payload", p.payloadSize);
    line.Print(out);
}

void PrintProblem(const QZR_Problem& problem, bool json, std::FILE* out) {
    Line line(json, "problem");
    line.Num("offset", problem.offset).Text("message", problem.message);
    line.Print(out);
}

void Summary::Count(const QZR_Packet& p) {
    ++packets;
    ++byKind[p.kind < 6 ? p.kind : 0];
    payloadBytes += p.payloadSize;
    if (p.kind == QZR_KIND_KEY || p.kind == QZR_KIND_PREDICTED || p.kind == QZR_KIND_PICTURE) {
        ++videoFrames;
    }
    if ((p.fields & QZR_HAS_FRAME_RATE) && p.frameRate != 0) {
        frameRate = p.frameRate;
    }
    if (p.fields & QZR_HAS_TIME) {
        if (!haveTime) {
            firstTime = p.packedTime;
            haveTime = true;
        }
        lastTime = p.packedTime;
    }
}

void Summary::Print(bool json, int format, uint64_t bytes, std::FILE* out) const {
    Line line(json, "summary");
    line.Text("format", QZR_FormatName(format)).Num("packets", packets);
    for (uint32_t kind :
         {QZR_KIND_KEY, QZR_KIND_PREDICTED, QZR_KIND_PICTURE, QZR_KIND_AUDIO, QZR_KIND_CHUNK}) {
        if (byKind[kind] != 0) {
            line.Num(QZR_KindName(kind), byKind[kind]);
        }
    }
    line.Num("bytes", bytes).Num("payload_bytes", payloadBytes);
    if (haveTime) {
        line.Text("first_time", TimeText(firstTime)).Text("last_time", TimeText(lastTime));
    }
    // Frames over their rate where the stream has frames; the chunked Sh
    // video has none, so its duration is not known.
    if (videoFrames != 0 && frameRate != 0) {
        // A variable frame rate (or a rounded one) makes the count wrong over
        // time: where the packed times say otherwise by more than their
        // whole-second steps can, they give the duration.
        double duration = static_cast<double>(videoFrames) / frameRate;
        const double span =
            haveTime ? static_cast<double>(PackedSeconds(lastTime) - PackedSeconds(firstTime)) : 0;
        const bool fromTimes = haveTime && (duration > span + 2 || duration < span - 1);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", fromTimes ? span + 1 : duration);
        line.Raw("duration", buf);
        if (fromTimes) {
            line.Text("duration_from", "times");
        }
    }
    line.Num("problems", problems);
    line.Print(out);
}

}  // namespace qztools
