// Fuzzes qzread's seeker with arbitrary bytes as its source, read in the
// sizes it asks for, in every format and with auto-detection, and times the
// fuzzer chooses. The seeker must never ask for bytes outside the source,
// and every answer must lie inside it: the span's frames, each seek point,
// each frame point, the index in stream order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qzread.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "oracle: %s\n", what);
    std::abort();
}

struct Source {
    const std::vector<uint8_t>* bytes;
    uint64_t size;  // what the seeker was told (may grow)
};

int Read(void* opaque, uint64_t offset, void* buffer, size_t size, size_t* got) {
    const Source& s = *static_cast<const Source*>(opaque);
    if (offset > s.size || size > s.size - offset) {
        Fail("read outside the source");
    }
    std::memcpy(buffer, s.bytes->data() + offset, size);  // an exact buffer: ASan checks it
    *got = size;
    return 0;
}

void CheckPoint(const QZR_SeekPoint& p, uint64_t size, bool frame) {
    const bool end = frame && (p.flags & QZR_SEEK_PAST_END) != 0 && p.offset == size;
    if ((!end && p.offset >= size) || p.skip >= 1024) {
        Fail("a point outside the source");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    static const int kFormats[] = {QZR_FORMAT_AUTO, QZR_FORMAT_TOLV, QZR_FORMAT_NEW, QZR_FORMAT_SH};
    const int format = kFormats[fdp.ConsumeIntegralInRange<int>(0, 3)];
    const int64_t base = fdp.ConsumeIntegral<int64_t>() % (int64_t{1} << 42);
    std::vector<int64_t> times;
    for (int i = 0; i < 4; ++i) {
        times.push_back(base + fdp.ConsumeIntegralInRange<int64_t>(-100000, 100000));
    }
    const std::vector<uint8_t> bytes = fdp.ConsumeRemainingBytes<uint8_t>();
    // First a part of it (a recording still written), then all.
    Source src{&bytes, bytes.size() / 2};
    QZR_Seeker* s = nullptr;
    if (QZR_CreateSeeker(format, QZR_VERSION_NUMBER, Read, &src, src.size, &s) != QZR_OK) {
        Fail("no seeker");
    }
    for (int pass = 0; pass < 2; ++pass) {
        QZR_Span span;
        if (QZR_GetSpan(s, &span) == QZR_OK) {
            if (span.firstOffset >= src.size || span.lastOffset >= src.size ||
                (span.duration != 0 && span.duration != span.end - span.first)) {
                Fail("a span outside the source");
            }
            times.push_back(span.first);
            times.push_back(span.end);
        }
        for (int64_t t : times) {
            QZR_SeekPoint p;
            if (QZR_SeekKey(s, t, &p) == QZR_OK) {
                CheckPoint(p, src.size, false);
            }
            if (QZR_SeekFrame(s, t, &p) == QZR_OK) {
                CheckPoint(p, src.size, true);
            }
        }
        QZR_SeekPoint index[64];
        size_t count = 0;
        if (QZR_IndexKeys(s, index, 64, &count) == QZR_OK) {
            for (size_t i = 0; i < count && i < 64; ++i) {
                CheckPoint(index[i], src.size, false);
                if (i > 0 && (index[i].offset < index[i - 1].offset ||
                              (index[i].offset == index[i - 1].offset &&
                               index[i].skip <= index[i - 1].skip))) {
                    Fail("the index out of order");
                }
            }
        }
        src.size = bytes.size();
        QZR_SetSourceSize(s, src.size);
    }
    QZR_DestroySeeker(s);
    return 0;
}
