// Fuzzes qzdump --remux: arbitrary bytes read by qzread, in pieces that are
// each their own exact allocation, into the remuxer writing a container in
// memory. Whatever the packets hold, libavcodec and libavformat must never be
// handed a buffer they read past (ASan), and the remux must end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dump/remux.h"
#include "qzread.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void Remux(const char* container, const std::vector<uint8_t>& stream, size_t pieceSize) {
    std::vector<uint8_t> memory;
    qztools::RemuxOptions options;
    options.output = std::string("fuzz.") + container;
    options.quiet = true;
    options.memory = &memory;
    std::string error;
    std::unique_ptr<qztools::Remuxer> remuxer = qztools::OpenRemuxer(options, error);
    av_log_set_level(AV_LOG_QUIET);
    QZR_Reader* reader = QZR_Create(QZR_FORMAT_AUTO);
    if (!remuxer || reader == nullptr) {
        std::fprintf(stderr, "oracle: cannot open the remuxer: %s\n", error.c_str());
        std::abort();
    }
    bool formatGiven = false, ok = true, ended = false;
    size_t at = 0;
    while (!ended) {
        const size_t n = std::min(pieceSize, stream.size() - at);
        std::unique_ptr<uint8_t[]> piece(new uint8_t[n == 0 ? 1 : n]);
        if (n > 0) {
            std::memcpy(piece.get(), stream.data() + at, n);
            QZR_Feed(reader, piece.get(), n);
            at += n;
        } else {
            QZR_End(reader);
            ended = true;
        }
        QZR_Packet p;
        QZR_Problem pr;
        int st;
        while ((st = QZR_Next(reader, &p, &pr)) == QZR_PACKET || st == QZR_PROBLEM) {
            if (st == QZR_PROBLEM) {
                remuxer->Skipped(pr);
                continue;
            }
            if (!formatGiven) {
                remuxer->SetStreamFormat(QZR_GetFormat(reader));
                formatGiven = true;
            }
            if (ok) {
                ok = remuxer->Add(p);
            }
        }
    }
    if (ok) {
        remuxer->Finish();
    }
    QZR_Destroy(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    static const char* const kContainers[] = {"mkv", "mp4", "ts"};
    const char* container = kContainers[fdp.ConsumeIntegralInRange<int>(0, 2)];
    const size_t pieceSize = fdp.ConsumeIntegralInRange<size_t>(1, 1 << 16);
    Remux(container, fdp.ConsumeRemainingBytes<uint8_t>(), pieceSize);
    return 0;
}
