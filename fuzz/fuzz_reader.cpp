// Fuzzes qzread with arbitrary bytes fed in fuzzer-chosen pieces, in every
// format and with auto-detection. The reader must never read outside the
// pieces it was lent (each is its own exact allocation), every packet must
// lie inside the stream, in order, with its payload the stream's bytes, and
// the pieces must read exactly as the whole stream does.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qzread.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "oracle: %s\n", what);
    std::abort();
}

// What a reading reports, as text to compare two readings by.
struct Reading {
    std::string text;
    int format = QZR_FORMAT_AUTO;
};

void Record(Reading& r, int st, const QZR_Packet& p, const QZR_Problem& pr,
            const std::vector<uint8_t>& stream, uint64_t& end) {
    char line[200];
    if (st == QZR_PROBLEM) {
        if (pr.offset > stream.size() || std::memchr(pr.message, 0, sizeof pr.message) == nullptr) {
            Fail("problem outside the stream or message not terminated");
        }
        std::snprintf(line, sizeof line, "problem %llu %u %llu %s\n",
                      static_cast<unsigned long long>(pr.offset), pr.kind,
                      static_cast<unsigned long long>(pr.length), pr.message);
    } else {
        if (p.offset < end || p.size > stream.size() || p.offset > stream.size() - p.size ||
            p.payloadSize > p.size) {
            Fail("packet outside the stream or out of order");
        }
        end = p.offset + p.size;
        // The payload ends at the packet's end, or before the 8-byte TOLV trailer.
        const size_t tail = p.size >= 8 && std::memcmp(stream.data() + end - 8, "tolv", 4) == 0 &&
                                    p.type != 0 && p.offset + 4 <= stream.size() &&
                                    std::memcmp(stream.data() + p.offset, "TOLV", 4) == 0
                                ? 8
                                : 0;
        if (p.payloadSize + tail > p.size ||
            (p.payloadSize != 0 &&
             std::memcmp(p.payload, stream.data() + end - tail - p.payloadSize, p.payloadSize) !=
                 0)) {
            Fail("payload is not the stream's bytes");
        }
        std::snprintf(line, sizeof line, "packet %llu %u %u %u %u %u %u %u\n",
                      static_cast<unsigned long long>(p.offset), p.size, p.kind, p.type, p.fields,
                      p.payloadSize, p.number, p.packedTime);
    }
    r.text += line;
}

Reading Read(int format, const std::vector<uint8_t>& stream, const std::vector<size_t>& pieces) {
    Reading r;
    QZR_Reader* reader = QZR_Create(format);
    if (reader == nullptr) {
        Fail("create failed");
    }
    uint64_t end = 0;
    size_t at = 0;
    QZR_Packet p;
    QZR_Problem pr;
    int st;
    for (size_t i = 0; at < stream.size(); ++i) {
        size_t n = pieces.empty() ? stream.size() : pieces[i % pieces.size()];
        n = n < stream.size() - at ? n : stream.size() - at;
        std::unique_ptr<uint8_t[]> piece(new uint8_t[n]);
        std::memcpy(piece.get(), stream.data() + at, n);
        if (QZR_Feed(reader, piece.get(), n) != QZR_OK) {
            Fail("feed refused");
        }
        while ((st = QZR_Next(reader, &p, &pr)) == QZR_PACKET || st == QZR_PROBLEM) {
            Record(r, st, p, pr, stream, end);
        }
        if (st != QZR_NEED_DATA) {
            Fail("reader did not ask for data");
        }
        at += n;
    }
    if (QZR_End(reader) != QZR_OK) {
        Fail("end refused");
    }
    while ((st = QZR_Next(reader, &p, &pr)) == QZR_PACKET || st == QZR_PROBLEM) {
        Record(r, st, p, pr, stream, end);
    }
    if (st != QZR_FINISHED || QZR_BytesRead(reader) != stream.size()) {
        Fail("reader did not finish");
    }
    r.format = QZR_GetFormat(reader);
    QZR_Destroy(reader);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    static const int kFormats[] = {QZR_FORMAT_AUTO, QZR_FORMAT_TOLV, QZR_FORMAT_NEW, QZR_FORMAT_SH};
    const int format = kFormats[fdp.ConsumeIntegralInRange<int>(0, 3)];
    // Piece sizes: a short cycle, from one byte to a few kilobytes.
    std::vector<size_t> pieces(fdp.ConsumeIntegralInRange<size_t>(1, 8));
    for (size_t& n : pieces) {
        n = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<size_t>(1, 16)
                              : fdp.ConsumeIntegralInRange<size_t>(1, 5000);
    }
    const std::vector<uint8_t> stream = fdp.ConsumeRemainingBytes<uint8_t>();

    const Reading whole = Read(format, stream, {});
    const Reading split = Read(format, stream, pieces);
    if (whole.text != split.text || whole.format != split.format) {
        Fail("the pieces read differently from the whole stream");
    }
    return 0;
}
