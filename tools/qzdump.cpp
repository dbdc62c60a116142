// qzdump: lists the packets of a TOLV, New or Sh stream, validates them, and
// writes their payloads back out.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/cli.h"
#include "file_util.h"
#include "reader/packet_reader.h"

using namespace qztools;

namespace {

const char kUsage[] =
    "usage: qzdump [options] FILE\n"
    "  --format tolv|new|sh  the stream's format (default: detected from its first bytes)\n"
    "  --json                JSON lines instead of compact lines\n"
    "  --head N              list only the first N packets (the summary counts all)\n"
    "  --video-out F         write the video payloads to F (Sh: the chunks, reassembled)\n"
    "  --audio-out F         write the audio payloads to F\n"
    "exit status: 0 for a valid stream, 1 for a damaged one, 2 for a usage or file error\n";

struct Options {
    std::string input;
    std::optional<Format> format;
    bool json = false;
    long head = -1;
    std::string videoOut;
    std::string audioOut;
};

bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--json") {
            o.json = true;
        } else if (a == "--format" && value(v)) {
            o.format = ParseFormatName(v);
            if (!o.format) {
                return false;
            }
        } else if (a == "--head" && value(v)) {
            const std::optional<uint64_t> n = ParseUnsigned(v, 1u << 30);
            if (!n) {
                return false;
            }
            o.head = static_cast<long>(*n);
        } else if (a == "--video-out" && value(v)) {
            o.videoOut = v;
        } else if (a == "--audio-out" && value(v)) {
            o.audioOut = v;
        } else if (!a.empty() && a[0] != '-' && o.input.empty()) {
            o.input = a;
        } else {
            return false;
        }
    }
    return !o.input.empty();
}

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

std::string Hex2(uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

void PrintPacket(const Packet& p, bool json) {
    Line line(json, "packet");
    line.Num("offset", p.offset).Text("kind", PacketKindName(p.kind)).Text("type", Hex2(p.type));
    line.Num("size", p.size);
    if (p.number) {
        line.Num("number", *p.number);
    }
    if (p.packedTime) {
        line.Text("time", FormatDateTime(UnpackDateTime(*p.packedTime)));
    }
    if (p.clock) {
        line.Num("clock", *p.clock);
    }
    if (p.width) {
        line.Num("width", *p.width).Num("height", *p.height);
    }
    if (p.frameRate) {
        line.Num("frame_rate", *p.frameRate);
    }
    if (p.encoding) {
        line.Num("encoding", *p.encoding);
    }
    if (p.rateCode) {
        const uint32_t hz = SampleRateFromCode(*p.rateCode);
        if (hz != 0) {
            line.Num("sample_rate", hz);
        } else {
            line.Num("rate_code", *p.rateCode);
        }
    }
    if (p.attribute) {
        line.Num("attribute", *p.attribute);
    }
    line.Num("payload", p.payloadSize);
    line.Print(stdout);
}

bool IsVideo(PacketKind k) {
    return k != PacketKind::Audio;
}

bool WritePayloads(const std::string& path, const std::vector<uint8_t>& data,
                   const std::vector<Packet>& packets, bool video) {
    OutputFile out(path);
    std::string error;
    bool ok = out.Open(error);
    for (const Packet& p : packets) {
        if (ok && IsVideo(p.kind) == video) {
            ok = out.Write(data.data() + p.payloadOffset, p.payloadSize, error);
        }
    }
    ok = ok && out.Commit(error);
    if (!ok) {
        std::fprintf(stderr, "qzdump: %s\n", error.c_str());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseArgs(argc, argv, opt)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<uint8_t> data;
    std::string error;
    if (!ReadFile(opt.input, data, error)) {
        std::fprintf(stderr, "qzdump: %s\n", error.c_str());
        return 2;
    }
    if (data.empty()) {
        std::fprintf(stderr, "qzdump: %s: empty file, offset 0\n", opt.input.c_str());
        return 1;
    }
    const std::optional<Format> format =
        opt.format ? opt.format : DetectFormat(data.data(), data.size());
    if (!format) {
        std::fprintf(stderr, "qzdump: %s: not a TOLV, New or Sh stream, offset 0\n",
                     opt.input.c_str());
        return 1;
    }

    PacketReader reader(*format);
    const ReadResult result = reader.Read(data.data(), data.size());

    std::map<std::string, uint64_t> counts;
    uint64_t payloadBytes = 0;
    uint64_t videoFrames = 0;
    uint32_t frameRate = 0;
    std::optional<uint32_t> firstTime, lastTime;
    long listed = 0;
    for (const Packet& p : result.packets) {
        if (opt.head < 0 || listed < opt.head) {
            PrintPacket(p, opt.json);
            ++listed;
        }
        ++counts[PacketKindName(p.kind)];
        payloadBytes += p.payloadSize;
        if (p.kind == PacketKind::Key || p.kind == PacketKind::Predicted ||
            p.kind == PacketKind::Picture) {
            ++videoFrames;
        }
        if (p.frameRate && *p.frameRate != 0) {
            frameRate = *p.frameRate;
        }
        if (p.packedTime) {
            firstTime = firstTime ? firstTime : p.packedTime;
            lastTime = p.packedTime;
        }
    }
    for (const Problem& pr : result.problems) {
        Line line(opt.json, "problem");
        line.Num("offset", pr.offset).Text("message", pr.message);
        line.Print(stdout);
    }

    Line summary(opt.json, "summary");
    summary.Text("format", FormatName(*format)).Num("packets", result.packets.size());
    for (const char* kind : {"key", "predicted", "picture", "audio", "video"}) {
        if (counts.count(kind) != 0) {
            summary.Num(kind, counts[kind]);
        }
    }
    summary.Num("bytes", data.size()).Num("payload_bytes", payloadBytes);
    if (firstTime) {
        summary.Text("first_time", FormatDateTime(UnpackDateTime(*firstTime)));
        summary.Text("last_time", FormatDateTime(UnpackDateTime(*lastTime)));
    }
    // Frames over their rate where the stream has frames; the chunked Sh
    // video has none, so its duration is not known.
    if (videoFrames != 0 && frameRate != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(videoFrames) / frameRate);
        summary.Raw("duration", buf);
    }
    summary.Num("problems", result.problems.size());
    summary.Print(stdout);

    bool written = true;
    if (!opt.videoOut.empty()) {
        written = WritePayloads(opt.videoOut, data, result.packets, true) && written;
    }
    if (!opt.audioOut.empty()) {
        written = WritePayloads(opt.audioOut, data, result.packets, false) && written;
    }
    if (!result.ok()) {
        std::fprintf(stderr, "qzdump: %s: damaged stream, first problem at offset %llu: %s\n",
                     opt.input.c_str(),
                     static_cast<unsigned long long>(result.problems.front().offset),
                     result.problems.front().message.c_str());
        return 1;
    }
    return written ? 0 : 2;
}
