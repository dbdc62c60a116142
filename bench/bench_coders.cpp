// Speed of the coders against the copy of the payload they cannot avoid, and
// against a general muxer, measured side by side in one process so that the
// figures that matter are ratios.
//
//   <coder>            QZ_InputData on a TOLV, New or Sh coder, video and audio
//   memcpy/<coder>     the payload copied to where that coder's packet puts
//                      it, inside the coder's own buffer: the limit, with the
//                      coder's alignment and page offsets
//   gop/<coder> a 25 fps group of pictures with audio, in packets per second
//   lavf/<mux>  libavformat muxing the same video as H.264 into memory
//
// Payloads come from malloc, as hosts have them. The process is pinned to the
// processor it starts on, and each benchmark's best repetition counts (the
// "min" aggregate): on a shared machine the best pass is the one least
// disturbed. After the runs it prints a ratio table: each coder's time over
// its memcpy's, and the muxers' times over each coder's.
//
// Then it sweeps the source's page offset (--sweep=full, every 8th offset;
// --sweep=smoke, every 512th; --sweep=none): at 1 KiB, 150 KiB and 921599 B,
// each coder's video call and the memcpy into each coder's payload address,
// from one malloc'ed buffer per length, best of several passes. It prints,
// per coder and length, the worst ratio to the fastest memcpy of that length
// and its offset, and with --sweep_out=FILE writes every figure for the plot.
#include <benchmark/benchmark.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_frame.h"
#include "qzstream.h"

#if defined(QZSTREAM_BENCH_LAVF)
extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace {

constexpr size_t kCopyPage = 4096;

const std::vector<int64_t> kSizes = {16, 160, 1024, 16384, 262144, 921599};
constexpr int64_t kLargestAudio = 65535;  // New and Sh audio length fields hold 16 bits

struct CoderKind {
    const char* name;
    int32_t type;
};
const CoderKind kCoders[] = {
    {"tolv", QZ_STREAM_TOLV}, {"new", QZ_STREAM_NEW}, {"sh", QZ_STREAM_SH}};

// Fills n bytes like the start of an H.264 access unit: an access unit
// delimiter, then a slice. The coders never look at it; the muxers do.
void FillAccessUnit(uint8_t* data, size_t n) {
    static const uint8_t kAud[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0,
                                   0x00, 0x00, 0x00, 0x01, 0x41};
    for (size_t i = 0; i < n; ++i) {
        data[i] = i < sizeof kAud ? kAud[i] : static_cast<uint8_t>(i * 7 + 3);
    }
}

struct FreeDelete {
    void operator()(uint8_t* p) const { std::free(p); }
};
using MallocBytes = std::unique_ptr<uint8_t, FreeDelete>;

MallocBytes Malloc(size_t n) {
    auto* p = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
    if (p == nullptr) {
        std::fprintf(stderr, "out of memory\n");
        std::exit(1);
    }
    return MallocBytes(p);
}

// A frame where a host usually has it: in its own malloc'ed buffer (with
// glibc, one of 128 KiB or more starts 16 bytes into a page).
class Payload {
  public:
    explicit Payload(size_t n) : m_storage(Malloc(n)), m_size(n) {
        FillAccessUnit(m_storage.get(), n);
    }
    const uint8_t* data() const { return m_storage.get(); }
    size_t size() const { return m_size; }

  private:
    MallocBytes m_storage;
    size_t m_size;
};

QZ_FrameInfo Frame(uint32_t media, const Payload& payload) {
    return BenchFrame(media, payload.data(), payload.size());
}

// Where a coder's packet for this frame puts the payload: the packet start
// after the frame's first call, plus the format's header and extension.
size_t PayloadOffset(int32_t type, uint32_t media) {
    const bool video = media == QZ_MEDIA_VIDEO;  // the bench frames are predicted
    switch (type) {
        case QZ_STREAM_TOLV: return video ? 24 : 28;
        case QZ_STREAM_NEW: return 8;
        default: return 16;
    }
}

void BM_Memcpy(benchmark::State& state, int32_t type, uint32_t media) {
    const Payload payload(static_cast<size_t>(state.range(0)));
    QZ_Coder* coder = nullptr;
    QZ_CreateObject(0, type, &coder);
    QZ_FrameInfo f = Frame(media, payload);
    QZ_InputData(coder, &f);
    uint8_t* const dst = const_cast<uint8_t*>(f.pOutData) + PayloadOffset(type, media);
    for (auto _ : state) {
        std::memcpy(dst, payload.data(), payload.size());
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    QZ_DestroyObject(coder);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Coder(benchmark::State& state, int32_t type, uint32_t media) {
    const Payload payload(static_cast<size_t>(state.range(0)));
    QZ_Coder* coder = nullptr;
    QZ_CreateObject(0, type, &coder);
    QZ_FrameInfo f = Frame(media, payload);
    for (auto _ : state) {
        QZ_InputData(coder, &f);
        benchmark::DoNotOptimize(f.nOutLen);
        benchmark::ClobberMemory();
    }
    if (f.nOutLen < 0) {
        state.SkipWithError("the coder refused the frame");
    }
    QZ_DestroyObject(coder);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A 25 fps group of pictures: a 60 KiB key frame, 24 predicted frames of 3 to
// 8 KiB, and two 160-byte audio frames (20 ms each) per video frame.
struct Gop {
    std::vector<Payload> video;
    Payload audio{160};
    Gop() {
        video.emplace_back(60 * 1024);
        for (int i = 1; i < 25; ++i) {
            video.emplace_back(static_cast<size_t>(3072 + (i * 2137) % 5120));
        }
    }
};

// Counts the packets one call produced: Sh video gives a 1040-byte packet per
// filled chunk, every other call one packet.
int64_t PacketsOf(int32_t type, const QZ_FrameInfo& f) {
    if (f.nOutLen <= 0) {
        return 0;
    }
    return type == QZ_STREAM_SH && f.nMediaType == QZ_MEDIA_VIDEO ? f.nOutLen / 1040 : 1;
}

void BM_Gop(benchmark::State& state, int32_t type) {
    static const Gop gop;
    QZ_Coder* coder = nullptr;
    QZ_CreateObject(0, type, &coder);
    int64_t frames = 0;
    int64_t packets = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < gop.video.size(); ++i) {
            QZ_FrameInfo v = Frame(QZ_MEDIA_VIDEO, gop.video[i]);
            v.nSubType = i == 0 ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED;
            QZ_InputData(coder, &v);
            packets += PacketsOf(type, v);
            for (int a = 0; a < 2; ++a) {
                QZ_FrameInfo s = Frame(QZ_MEDIA_AUDIO, gop.audio);
                QZ_InputData(coder, &s);
                packets += PacketsOf(type, s);
            }
            frames += 3;
        }
    }
    QZ_DestroyObject(coder);
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["packets_per_second"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

#if defined(QZSTREAM_BENCH_LAVF)
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int Discard(void*, const uint8_t*, int size) {
    return size;
}
#else
int Discard(void*, uint8_t*, int size) {
    return size;
}
#endif

// One av_write_frame per frame into a muxer whose output is thrown away.
void BM_Lavf(benchmark::State& state, const char* muxer) {
    const Payload payload(static_cast<size_t>(state.range(0)));
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, muxer, nullptr) < 0) {
        state.SkipWithError("no such muxer");
        return;
    }
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = 704;
    st->codecpar->height = 576;
    st->time_base = AVRational{1, 25};
    const int ioSize = 65536;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioSize));
    oc->pb = avio_alloc_context(ioBuffer, ioSize, 1, nullptr, nullptr, Discard, nullptr);
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_write_header(oc, nullptr) < 0) {
        state.SkipWithError("avformat_write_header failed");
        return;
    }
    AVPacket* pkt = av_packet_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        pkt->data = const_cast<uint8_t*>(payload.data());
        pkt->size = static_cast<int>(payload.size());
        pkt->stream_index = st->index;
        pkt->pts = pkt->dts = av_rescale_q(pts++, AVRational{1, 25}, st->time_base);
        pkt->flags = AV_PKT_FLAG_KEY;
        if (av_write_frame(oc, pkt) < 0) {
            state.SkipWithError("av_write_frame failed");
            break;
        }
    }
    av_packet_free(&pkt);
    av_write_trailer(oc);
    av_freep(&oc->pb->buffer);
    avio_context_free(&oc->pb);
    avformat_free_context(oc);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
#endif

double Min(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void Register() {
    for (const CoderKind& c : kCoders) {
        for (uint32_t media : {QZ_MEDIA_VIDEO, QZ_MEDIA_AUDIO}) {
            const std::string kind = media == QZ_MEDIA_VIDEO ? "/video" : "/audio";
            auto* coder =
                benchmark::RegisterBenchmark((c.name + kind).c_str(), BM_Coder, c.type, media);
            auto* copy = benchmark::RegisterBenchmark(
                (std::string("memcpy/") + c.name + kind).c_str(), BM_Memcpy, c.type, media);
            for (int64_t size : kSizes) {
                if (media == QZ_MEDIA_VIDEO || size <= kLargestAudio) {
                    coder->Arg(size);
                    copy->Arg(size);
                }
            }
            coder->ComputeStatistics("min", Min);
            copy->ComputeStatistics("min", Min);
        }
    }
    for (const CoderKind& c : kCoders) {
        benchmark::RegisterBenchmark((std::string("gop/") + c.name).c_str(), BM_Gop, c.type);
    }
#if defined(QZSTREAM_BENCH_LAVF)
    for (const char* muxer : {"mpegts", "mpeg"}) {
        benchmark::RegisterBenchmark((std::string("lavf/") + muxer).c_str(), BM_Lavf, muxer)
            ->ArgsProduct({kSizes})
            ->ComputeStatistics("min", Min);
    }
#endif
}

// Keeps each benchmark's time per iteration for the ratio table: the best
// repetition when the runs are repeated, else the single run's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const std::string& args = r.run_name.args;
            const std::string name = r.run_name.function_name + (args.empty() ? "" : "/" + args);
            if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "min"
                                                : m_ns.count(name) == 0) {
                m_ns[name] = r.GetAdjustedRealTime();
            }
        }
    }

    void PrintRatios() const {
        std::printf("\nratios (time over time, lower is faster for the first named)\n");
        std::printf("%8s", "size");
        const char* coders[] = {"tolv", "new", "sh"};
        for (const char* c : coders) {
            std::printf("  %s/memcpy", c);
        }
        for (const char* m : {"mpegts", "mpeg"}) {
            for (const char* c : coders) {
                std::printf("  %s/%s", m, c);
            }
        }
        std::printf("\n");
        for (int64_t size : kSizes) {
            const std::string arg = "/" + std::to_string(size);
            std::printf("%8lld", static_cast<long long>(size));
            for (const char* c : coders) {
                PrintRatio(Get(std::string(c) + "/video" + arg),
                           Get(std::string("memcpy/") + c + "/video" + arg), 11 + std::strlen(c));
            }
            for (const char* m : {"mpegts", "mpeg"}) {
                for (const char* c : coders) {
                    PrintRatio(Get(std::string("lavf/") + m + arg),
                               Get(std::string(c) + "/video" + arg),
                               3 + std::strlen(m) + std::strlen(c));
                }
            }
            std::printf("\n");
        }
        std::printf("audio %8s", "");
        for (const char* c : coders) {
            std::printf("  %s/memcpy", c);
        }
        std::printf("\n");
        for (int64_t size : kSizes) {
            if (size > kLargestAudio) {
                continue;
            }
            const std::string arg = "/" + std::to_string(size);
            std::printf("%14lld", static_cast<long long>(size));
            for (const char* c : coders) {
                PrintRatio(Get(std::string(c) + "/audio" + arg),
                           Get(std::string("memcpy/") + c + "/audio" + arg), 11 + std::strlen(c));
            }
            std::printf("\n");
        }
    }

  private:
    double Get(const std::string& name) const {
        const auto it = m_ns.find(name);
        return it == m_ns.end() ? 0 : it->second;
    }
    static void PrintRatio(double num, double den, size_t width) {
        if (num > 0 && den > 0) {
            std::printf("  %*.2f", static_cast<int>(width - 2), num / den);
        } else {
            std::printf("  %*s", static_cast<int>(width - 2), "-");
        }
    }

    std::map<std::string, double> m_ns;
};

// The page-offset sweep. Each measurement is the best, over the passes, of
// the mean time of a few calls; the passes go over every offset and series in
// turn, so a disturbance spoils one pass of many measurements rather than
// every pass of one.
struct SweepPlan {
    size_t offsetStep;
    int passes;
};

const size_t kSweepSizes[] = {1024, 153600, 921599};

// Nanoseconds per call of fn, averaged over calls calls.
template <typename Fn>
double TimePerCall(int calls, Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        fn();
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / calls;
}

struct SweepSeries {
    std::string name;  // "tolv" or "memcpy/tolv"
    int32_t type;
    bool copy;
    std::vector<double> ns;  // best per offset
};

void RunSweep(const SweepPlan& plan, const char* outPath) {
    FILE* out = outPath != nullptr ? std::fopen(outPath, "w") : nullptr;
    if (outPath != nullptr && out == nullptr) {
        std::perror(outPath);
        std::exit(1);
    }
    if (out != nullptr) {
        std::fprintf(out, "size\toffset\tseries\tns\tratio\n");
    }
    std::printf(
        "\nsource page-offset sweep: every %zu bytes of the page, best of %d passes;\n"
        "ratios to the fastest memcpy of the same length\n",
        plan.offsetStep, plan.passes);
    std::printf("%8s  %-12s %8s %6s %8s %8s\n", "size", "series", "worst", "at", "median", "best");
    const size_t offsets = (kCopyPage + plan.offsetStep - 1) / plan.offsetStep;
    for (size_t size : kSweepSizes) {
        // One malloc'ed buffer with a page to spare: the source moves through it.
        const MallocBytes buffer = Malloc(size + kCopyPage);
        FillAccessUnit(buffer.get(), size + kCopyPage);
        const auto base = reinterpret_cast<uintptr_t>(buffer.get());
        auto sourceAt = [&](size_t pageOffset) {
            return buffer.get() + (pageOffset + kCopyPage - base % kCopyPage) % kCopyPage;
        };

        std::vector<SweepSeries> series;
        std::vector<QZ_Coder*> coders;
        std::vector<uint8_t*> copyTo;
        for (const CoderKind& c : kCoders) {
            QZ_Coder* coder = nullptr;
            QZ_CreateObject(0, c.type, &coder);
            QZ_FrameInfo f = BenchFrame(QZ_MEDIA_VIDEO, buffer.get(), size);
            QZ_InputData(coder, &f);
            coders.push_back(coder);
            copyTo.push_back(const_cast<uint8_t*>(f.pOutData) +
                             PayloadOffset(c.type, QZ_MEDIA_VIDEO));
            series.push_back({c.name, c.type, false, std::vector<double>(offsets, 1e300)});
            series.push_back({std::string("memcpy/") + c.name, c.type, true,
                              std::vector<double>(offsets, 1e300)});
        }
        // About 30 us a measurement, at least 3 calls.
        const int calls = static_cast<int>(std::max<size_t>(3, (size_t{1} << 22) / size));
        for (int pass = 0; pass < plan.passes; ++pass) {
            for (size_t i = 0; i < offsets; ++i) {
                const uint8_t* const src = sourceAt(i * plan.offsetStep);
                for (size_t s = 0; s < series.size(); ++s) {
                    const size_t c = s / 2;
                    double ns;
                    if (series[s].copy) {
                        uint8_t* const dst = copyTo[c];
                        ns = TimePerCall(calls, [&] {
                            std::memcpy(dst, src, size);
                            benchmark::DoNotOptimize(dst);
                            benchmark::ClobberMemory();
                        });
                    } else {
                        QZ_FrameInfo f = BenchFrame(QZ_MEDIA_VIDEO, src, size);
                        QZ_Coder* const coder = coders[c];
                        ns = TimePerCall(calls, [&] {
                            QZ_InputData(coder, &f);
                            benchmark::DoNotOptimize(f.nOutLen);
                            benchmark::ClobberMemory();
                        });
                    }
                    series[s].ns[i] = std::min(series[s].ns[i], ns);
                }
            }
        }
        for (QZ_Coder* coder : coders) {
            QZ_DestroyObject(coder);
        }

        double fastestCopy = 1e300;
        for (const SweepSeries& ss : series) {
            if (ss.copy) {
                fastestCopy = std::min(fastestCopy, *std::min_element(ss.ns.begin(), ss.ns.end()));
            }
        }
        for (const SweepSeries& ss : series) {
            std::vector<double> ratios(offsets);
            for (size_t i = 0; i < offsets; ++i) {
                ratios[i] = ss.ns[i] / fastestCopy;
                if (out != nullptr) {
                    std::fprintf(out, "%zu\t%zu\t%s\t%.2f\t%.4f\n", size, i * plan.offsetStep,
                                 ss.name.c_str(), ss.ns[i], ratios[i]);
                }
            }
            const size_t worst = static_cast<size_t>(
                std::max_element(ratios.begin(), ratios.end()) - ratios.begin());
            std::vector<double> sorted = ratios;
            std::sort(sorted.begin(), sorted.end());
            std::printf("%8zu  %-12s %8.2f %6zu %8.2f %8.2f\n", size, ss.name.c_str(),
                        ratios[worst], worst * plan.offsetStep, sorted[offsets / 2], sorted[0]);
        }
    }
    if (out != nullptr) {
        std::fclose(out);
    }
}

}  // namespace

// Keeps the whole run on one processor, so that no pass pays for a move.
void PinToThisProcessor() {
#if defined(__linux__)
    const int cpu = sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) == 0) {
            std::printf("pinned to processor %d\n", cpu);
        }
    }
#endif
}

// Takes this program's own options out of argv, before the library sees it.
struct Options {
    const char* sweep = "full";
    const char* sweepOut = nullptr;
};

Options TakeOptions(int& argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--sweep=", 8) == 0) {
            o.sweep = a + 8;
        } else if (std::strncmp(a, "--sweep_out=", 12) == 0) {
            o.sweepOut = a + 12;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return o;
}

int main(int argc, char** argv) {
    const Options options = TakeOptions(argc, argv);
    SweepPlan plan{};
    if (std::strcmp(options.sweep, "full") == 0) {
        plan = {8, 7};
    } else if (std::strcmp(options.sweep, "smoke") == 0) {
        plan = {512, 1};
    } else if (std::strcmp(options.sweep, "none") != 0) {
        std::fprintf(stderr, "--sweep=full|smoke|none\n");
        return 1;
    }
    PinToThisProcessor();
#if defined(QZSTREAM_BENCH_LAVF)
    av_log_set_level(AV_LOG_ERROR);  // the mpeg muxer warns on every large frame
#endif
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    if (plan.passes > 0) {
        RunSweep(plan, options.sweepOut);
    }
    return 0;
}
