// Speed of the coders against the copy of the payload they cannot avoid, and
// against a general muxer, measured side by side in one process so that the
// figures that matter are ratios.
//
//   memcpy      the payload into a 1 MiB buffer: the limit
//   <coder>     QZ_InputData on a TOLV, New or Sh coder, video and audio
//   gop/<coder> a 25 fps group of pictures with audio, in packets per second
//   lavf/<mux>  libavformat muxing the same video as H.264 into memory
//
// After the runs it prints a ratio table: each coder's time over memcpy's, and
// the muxers' times over each coder's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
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

const std::vector<int64_t> kSizes = {16, 160, 1024, 16384, 262144, 921599};
constexpr int64_t kLargestAudio = 65535;  // New and Sh audio length fields hold 16 bits

struct CoderKind {
    const char* name;
    int32_t type;
};
const CoderKind kCoders[] = {
    {"tolv", QZ_STREAM_TOLV}, {"new", QZ_STREAM_NEW}, {"sh", QZ_STREAM_SH}};

// A payload that starts like an H.264 access unit: an access unit delimiter,
// then a slice. The coders never look at it; the muxers do.
//
// It starts half a page into a page. Copies between addresses at the same
// offset in their pages run several times slower on some processors; the
// output buffers start near a page start, so this keeps every copy measured
// here, memcpy's and the coders', clear of that case.
class Payload {
  public:
    explicit Payload(size_t n) : m_storage(n + 8192), m_size(n) {
        const auto base = reinterpret_cast<uintptr_t>(m_storage.data());
        m_data = m_storage.data() + ((2048 - base % 4096) + 4096) % 4096;
        static const uint8_t kAud[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0,
                                       0x00, 0x00, 0x00, 0x01, 0x41};
        for (size_t i = 0; i < n; ++i) {
            m_data[i] = i < sizeof kAud ? kAud[i] : static_cast<uint8_t>(i * 7 + 3);
        }
    }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

  private:
    std::vector<uint8_t> m_storage;
    uint8_t* m_data;
    size_t m_size;
};

QZ_FrameInfo Frame(uint32_t media, const Payload& payload) {
    return BenchFrame(media, payload.data(), payload.size());
}

void BM_Memcpy(benchmark::State& state) {
    const Payload payload(static_cast<size_t>(state.range(0)));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[1 << 20]);
    for (auto _ : state) {
        std::memcpy(buffer.get(), payload.data(), payload.size());
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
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

void Register() {
    benchmark::RegisterBenchmark("memcpy", BM_Memcpy)->ArgsProduct({kSizes});
    for (const CoderKind& c : kCoders) {
        benchmark::RegisterBenchmark((std::string(c.name) + "/video").c_str(), BM_Coder, c.type,
                                     QZ_MEDIA_VIDEO)
            ->ArgsProduct({kSizes});
        auto* audio = benchmark::RegisterBenchmark((std::string(c.name) + "/audio").c_str(),
                                                   BM_Coder, c.type, QZ_MEDIA_AUDIO);
        for (int64_t size : kSizes) {
            if (size <= kLargestAudio) {
                audio->Arg(size);
            }
        }
    }
    for (const CoderKind& c : kCoders) {
        benchmark::RegisterBenchmark((std::string("gop/") + c.name).c_str(), BM_Gop, c.type);
    }
#if defined(QZSTREAM_BENCH_LAVF)
    for (const char* muxer : {"mpegts", "mpeg"}) {
        benchmark::RegisterBenchmark((std::string("lavf/") + muxer).c_str(), BM_Lavf, muxer)
            ->ArgsProduct({kSizes});
    }
#endif
}

// Keeps each benchmark's time per iteration for the ratio table: the median
// when the runs are repeated, else the single run's.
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
            if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median"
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
            const double memcpyNs = Get("memcpy" + arg);
            std::printf("%8lld", static_cast<long long>(size));
            for (const char* c : coders) {
                PrintRatio(Get(std::string(c) + "/video" + arg), memcpyNs, 11 + std::strlen(c));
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
                PrintRatio(Get(std::string(c) + "/audio" + arg), Get("memcpy" + arg),
                           11 + std::strlen(c));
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

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
