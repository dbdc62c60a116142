// qzdump: lists the packets of a TOLV, New or Sh stream, validates them,
// writes their payloads back out, and remuxes them into a container. It reads
// its input in fixed-size pieces through qzread, so memory stays bounded
// whatever the input's size, and standard input works as well as a file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/file_util.h"
#include "dump/remux.h"
#include "qzread.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace qztools;

namespace {

const char kUsage[] =
    "usage: qzdump [options] FILE|-\n"
    "  --format tolv|new|sh  the stream's format (default: detected from its first bytes)\n"
    "  --json                JSON lines instead of compact lines\n"
    "  --head N              list only the first N packets (the summary counts all)\n"
    "  --video-out F         write the video payloads to F (Sh: the chunks, reassembled)\n"
    "  --audio-out F         write the audio payloads to F\n"
    "  --remux OUT           put video and audio into a container: .mkv, .mp4 or .ts\n"
    "  --remux-format NAME   the container (a libavformat muxer name) whatever OUT ends in\n"
    "  --fps N               the video frame rate for --remux (default: from the packets)\n"
    "FILE - is standard input; F or OUT - is standard output (the listing then goes to\n"
    "standard error).\n"
    "exit status: 0 for a valid stream, 1 for a damaged one, 2 for a usage or file error\n";

#if !defined(_WIN32)
// A mapped file that shrinks while it is read (truncated in place, as by a
// log rotation) makes the next touch of a vanished page raise SIGBUS. Say so
// and fail like any other read error instead of crashing; outputs still being
// written are left as their ".partial" files.
extern "C" void OnInputShrank(int) {
    static const char kMessage[] = "qzdump: the input file shrank while it was read\n";
    const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(kExitFailure);
}
#endif

constexpr size_t kPieceSize = 1 << 20;     // read from a pipe or standard input
constexpr size_t kWindowSize = 16u << 20;  // mapped from a regular file at a time

// The input in pieces. A regular file is mapped a window at a time and each
// window is one piece, so its bytes are never copied; anything else
// (standard input, a pipe, a FIFO) is read into one buffer.
class Input {
  public:
    ~Input() {
        Unmap();
        if (m_file != nullptr && m_file != stdin) {
            std::fclose(m_file);
        }
    }

    bool Open(const std::string& path, std::string& error) {
        if (path == "-") {
            m_file = stdin;
#if defined(_WIN32)
            _setmode(_fileno(stdin), _O_BINARY);
#endif
        } else {
            m_file = std::fopen(path.c_str(), "rb");
            if (m_file == nullptr) {
                error = path + ": " + std::strerror(errno);
                return false;
            }
        }
#if !defined(_WIN32)
        struct stat st;
        if (m_file != stdin && fstat(fileno(m_file), &st) == 0 && S_ISREG(st.st_mode)) {
            m_mapped = true;
            m_size = static_cast<uint64_t>(st.st_size);
            struct sigaction action = {};
            action.sa_handler = OnInputShrank;
            sigaction(SIGBUS, &action, nullptr);
        }
#endif
        if (!m_mapped) {
            m_buffer.resize(kPieceSize);
        }
        return true;
    }

    // The next piece, valid until the next call; size 0 at the end. False
    // for a read error.
    bool Next(const uint8_t*& data, size_t& size) {
        Unmap();
        if (!m_mapped) {
            size = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
            data = m_buffer.data();
            return size != 0 || std::ferror(m_file) == 0;
        }
#if !defined(_WIN32)
        size = m_at >= m_size ? 0
                              : static_cast<size_t>(std::min<uint64_t>(kWindowSize, m_size - m_at));
        data = nullptr;
        if (size == 0) {
            return true;
        }
        void* map =
            mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(m_file), static_cast<off_t>(m_at));
        if (map == MAP_FAILED) {
            return false;
        }
        madvise(map, size, MADV_SEQUENTIAL);
        m_map = map;
        m_mapLength = size;
        m_at += size;
        data = static_cast<const uint8_t*>(map);
#endif
        return true;
    }

  private:
    void Unmap() {
#if !defined(_WIN32)
        if (m_map != nullptr) {
            munmap(m_map, m_mapLength);
            m_map = nullptr;
        }
#endif
    }

    std::FILE* m_file = nullptr;
    std::vector<uint8_t> m_buffer;
    bool m_mapped = false;
    uint64_t m_size = 0, m_at = 0;
    void* m_map = nullptr;
    size_t m_mapLength = 0;
};

struct Options {
    std::string input;
    int format = QZR_FORMAT_AUTO;
    bool json = false;
    uint64_t head = UINT64_MAX;
    std::string videoOut;
    std::string audioOut;
    std::string remux;
    std::string remuxFormat;
    std::optional<uint32_t> fps;
};

bool ParseArgs(int argc, char** argv, Options& o, std::string& error) {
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
            const std::optional<Format> f = ParseFormatName(v);
            if (!f) {
                error = "unknown format: " + v;
                return false;
            }
            o.format = StreamTypeOf(*f);
        } else if (a == "--head" && value(v)) {
            const std::optional<uint64_t> n = ParseUnsigned(v, UINT64_MAX - 1);
            if (!n) {
                error = "bad value for --head: " + v;
                return false;
            }
            o.head = *n;
        } else if (a == "--fps" && value(v)) {
            const std::optional<uint64_t> n = ParseUnsigned(v, 1000);
            if (!n || *n == 0) {
                error = "bad value for --fps: " + v;
                return false;
            }
            o.fps = static_cast<uint32_t>(*n);
        } else if (a == "--video-out" && value(v)) {
            o.videoOut = v;
        } else if (a == "--audio-out" && value(v)) {
            o.audioOut = v;
        } else if (a == "--remux" && value(v)) {
            o.remux = v;
        } else if (a == "--remux-format" && value(v)) {
            o.remuxFormat = v;
        } else if ((a == "-" || (!a.empty() && a[0] != '-')) && o.input.empty()) {
            o.input = a;
        } else {
            error = "unknown option or missing value: " + a;
            return false;
        }
    }
    if (o.input.empty()) {
        error = "no input given";
        return false;
    }
    const int toStdout = (o.videoOut == "-") + (o.audioOut == "-") + (o.remux == "-");
    if (toStdout > 1) {
        error = "only one output can be standard output";
        return false;
    }
    if ((o.fps || !o.remuxFormat.empty()) && o.remux.empty()) {
        error = "--fps and --remux-format go with --remux";
        return false;
    }
    return true;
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

std::string TimeText(uint32_t packed) {
    const QZR_Time t = QZR_UnpackTime(packed);
    return FormatDateTime({t.year, t.month, t.day, t.hour, t.minute, t.second});
}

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

// What the summary line counts.
struct Summary {
    uint64_t packets = 0;
    uint64_t byKind[6] = {};  // indexed by QZR_KIND_*
    uint64_t payloadBytes = 0;
    uint64_t videoFrames = 0;
    uint32_t frameRate = 0;
    bool haveTime = false;
    uint32_t firstTime = 0, lastTime = 0;
    uint64_t problems = 0;
    QZR_Problem first{};

    void Count(const QZR_Packet& p) {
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

    void Print(bool json, int format, uint64_t bytes, std::FILE* out) const {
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
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(videoFrames) / frameRate);
            line.Raw("duration", buf);
        }
        line.Num("problems", problems);
        line.Print(out);
    }
};

// A payload output (--video-out, --audio-out) written as the packets come.
struct PayloadOut {
    std::unique_ptr<OutputFile> file;
    bool failed = false;
    std::string error;

    bool Open(const std::string& path) {
        if (path.empty()) {
            return true;
        }
        file = std::make_unique<OutputFile>(path);
        failed = !file->Open(error);
        return !failed;
    }
    void Write(const QZR_Packet& p) {
        if (file && !failed && !file->Write(p.payload, p.payloadSize, error)) {
            failed = true;
        }
    }
    bool Commit() {
        if (file && !failed && !file->Commit(error)) {
            failed = true;
        }
        if (failed) {
            std::fprintf(stderr, "qzdump: %s\n", error.c_str());
        }
        return !failed;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::string error;
    if (!ParseArgs(argc, argv, opt, error)) {
        std::fprintf(stderr, "qzdump: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }
    Input in;
    if (!in.Open(opt.input, error)) {
        std::fprintf(stderr, "qzdump: %s\n", error.c_str());
        return kExitUsage;
    }
    const char* name = opt.input == "-" ? "standard input" : opt.input.c_str();
    // The listing gives way to a payload written to standard output.
    std::FILE* listing =
        opt.videoOut == "-" || opt.audioOut == "-" || opt.remux == "-" ? stderr : stdout;

    QZR_Reader* reader = QZR_Create(opt.format);
    if (reader == nullptr) {
        std::fprintf(stderr, "qzdump: out of memory\n");
        return kExitFailure;
    }
    PayloadOut video, audio;
    if (!video.Open(opt.videoOut) || !audio.Open(opt.audioOut)) {
        std::fprintf(stderr, "qzdump: %s\n", (video.failed ? video : audio).error.c_str());
        QZR_Destroy(reader);
        return kExitUsage;
    }

    // The container is opened before reading, so a bad name fails at once.
    std::unique_ptr<Remuxer> remuxer;
    bool remuxOk = true;
    bool formatGiven = false;
    if (!opt.remux.empty()) {
        RemuxOptions ro;
        ro.output = opt.remux;
        ro.containerName = opt.remuxFormat;
        ro.fps = opt.fps;
        remuxer = OpenRemuxer(ro, error);
        if (!remuxer) {
            std::fprintf(stderr, "qzdump: %s\n", error.c_str());
            QZR_Destroy(reader);
            return kExitUsage;
        }
    }
    const bool progress = !opt.remux.empty() && IsTerminal(stderr);
    uint64_t nextProgress = 64u << 20;  // long inputs only
    bool shownProgress = false;

    Summary sum;
    bool notAStream = false;
    bool readError = false;
    uint64_t listed = 0;
    bool ended = false;
    while (!ended) {
        const uint8_t* data = nullptr;
        size_t n = 0;
        readError = !in.Next(data, n);
        if (n > 0) {
            QZR_Feed(reader, data, n);
        } else {
            QZR_End(reader);
            ended = true;
        }
        QZR_Packet p;
        QZR_Problem pr;
        int st;
        while ((st = QZR_Next(reader, &p, &pr)) == QZR_PACKET || st == QZR_PROBLEM) {
            if (st == QZR_PROBLEM) {
                if (pr.kind == QZR_PROBLEM_NOT_A_STREAM) {
                    notAStream = true;
                    break;
                }
                if (sum.problems++ == 0) {
                    sum.first = pr;
                }
                Line line(opt.json, "problem");
                line.Num("offset", pr.offset).Text("message", pr.message);
                line.Print(listing);
                if (remuxer) {
                    remuxer->Skipped(pr);
                }
                continue;
            }
            if (listed < opt.head) {
                PrintPacket(p, opt.json, listing);
                ++listed;
            }
            sum.Count(p);
            (p.kind == QZR_KIND_AUDIO ? audio : video).Write(p);
            if (remuxer && remuxOk) {
                if (!formatGiven) {
                    remuxer->SetStreamFormat(QZR_GetFormat(reader));
                    formatGiven = true;
                }
                remuxOk = remuxer->Add(p);
            }
        }
        if (notAStream) {
            break;
        }
        if (progress && QZR_BytesRead(reader) >= nextProgress) {
            nextProgress = QZR_BytesRead(reader) + (64u << 20);
            shownProgress = true;
            std::fprintf(stderr, "\rqzdump: %llu MB read, %s",
                         static_cast<unsigned long long>(QZR_BytesRead(reader) >> 20),
                         remuxer ? remuxer->Progress().c_str() : "");
        }
    }
    if (shownProgress) {
        std::fputc('\n', stderr);
    }
    const uint64_t bytes = QZR_BytesRead(reader);
    const int format = QZR_GetFormat(reader);
    QZR_Destroy(reader);

    // On these failures no output file appears (their partial files go).
    if (readError) {
        std::fprintf(stderr, "qzdump: %s: read error\n", name);
        return kExitUsage;
    }
    if (bytes == 0) {
        std::fprintf(stderr, "qzdump: %s: empty file, offset 0\n", name);
        return kExitFailure;
    }
    if (notAStream) {
        std::fprintf(stderr, "qzdump: %s: not a TOLV, New or Sh stream, offset 0\n", name);
        return kExitFailure;
    }
    sum.Print(opt.json, format, bytes, listing);
    std::fflush(listing);  // the listing is complete before the outputs are

    bool written = video.Commit();
    written = audio.Commit() && written;
    if (remuxer) {
        if (remuxOk && !remuxer->Finish()) {
            remuxOk = false;
        }
        if (!remuxOk) {
            std::fprintf(stderr, "qzdump: %s\n", remuxer->Error().c_str());
        } else {
            std::fprintf(stderr, "qzdump: %s: %s\n", opt.remux.c_str(),
                         remuxer->Progress().c_str());
        }
    }
    written = written && remuxOk;
    if (sum.problems != 0) {
        std::fprintf(stderr, "qzdump: %s: damaged stream, first problem at offset %llu: %s\n", name,
                     static_cast<unsigned long long>(sum.first.offset), sum.first.message);
        return kExitFailure;
    }
    return written ? kExitOk : kExitUsage;
}
