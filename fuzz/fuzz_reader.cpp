// Fuzzes the packet reader with arbitrary bytes in every format: it must
// never read outside them, and what it reports must lie inside them, in
// order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "reader/packet_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so a read past the end is caught, even of empty input.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    for (size_t i = 0; i < size; ++i) {
        copy[i] = data[i];
    }
    for (qztools::Format f : {qztools::Format::Tolv, qztools::Format::New, qztools::Format::Sh}) {
        const qztools::ReadResult r = qztools::PacketReader(f).Read(copy.get(), size);
        size_t end = 0;
        for (const qztools::Packet& p : r.packets) {
            if (p.offset < end || p.size > size - p.offset || p.payloadOffset < p.offset ||
                p.payloadSize > p.offset + p.size - p.payloadOffset) {
                std::fprintf(stderr, "packet outside the data or out of order\n");
                std::abort();
            }
            end = p.offset + p.size;
        }
        for (const qztools::Problem& pr : r.problems) {
            if (pr.offset >= size) {
                std::fprintf(stderr, "problem offset outside the data\n");
                std::abort();
            }
        }
    }
    qztools::DetectFormat(copy.get(), size);
    return 0;
}
