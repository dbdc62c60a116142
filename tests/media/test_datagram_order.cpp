// Sh video datagrams put back in the order of their numbers: what comes out,
// in which order, for links that reorder, lose, restart or send other bytes.
#include "media/datagram_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qzmedia {
namespace {

// A Sh video packet carrying `number` (its chunk filled with the number's
// low byte), or, for number 0, a Sh audio packet of 8 bytes.
std::vector<uint8_t> Datagram(uint32_t number) {
    if (number == 0) {
        std::vector<uint8_t> audio = {0, 0, 1, 0xF0, 14, 1, 8, 0};
        audio.resize(16 + 8, 0x55);
        std::fill(audio.begin() + 8, audio.begin() + 16, uint8_t{0});
        return audio;
    }
    std::vector<uint8_t> p(1040, static_cast<uint8_t>(number));
    const uint8_t header[16] = {0,
                                0,
                                1,
                                0xF2,
                                0,
                                25 << 3,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(number),
                                static_cast<uint8_t>(number >> 8),
                                static_cast<uint8_t>(number >> 16),
                                static_cast<uint8_t>(number >> 24)};
    std::copy(header, header + 16, p.begin());
    return p;
}

// What comes out, as numbers (0 for audio, 9999 for other bytes).
std::vector<uint32_t> Through(const std::vector<uint32_t>& in, uint64_t* reordered) {
    ShDatagramOrder order;
    std::vector<uint32_t> out;
    std::vector<uint8_t> piece;
    auto drain = [&] {
        while (order.Pop(piece)) {
            out.push_back(piece.size() == 1040 ? piece[12] | uint32_t{piece[13]} << 8
                          : piece.size() == 24 ? 0
                                               : 9999);
        }
    };
    for (uint32_t n : in) {
        const std::vector<uint8_t> d = n == 9999 ? std::vector<uint8_t>(700, 7) : Datagram(n);
        order.Push(d.data(), d.size());
        drain();
    }
    order.Flush();
    drain();
    *reordered = order.Reordered();
    return out;
}

std::vector<uint32_t> Span(uint32_t first, uint32_t last) {
    std::vector<uint32_t> v;
    for (uint32_t n = first; n <= last; ++n) {
        v.push_back(n);
    }
    return v;
}

std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> v;
    for (const auto& p : parts) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

TEST(ShDatagramOrder, PutsVideoBackByItsNumbers) {
    const struct {
        const char* name;
        std::vector<uint32_t> in, out;
        uint64_t reordered;
    } cases[] = {
        {"in order", Span(1, 100), Span(1, 100), 0},
        {"swapped pairs", Join({{2, 1, 3, 5, 4}, Span(6, 100)}), Span(1, 100), 2},
        {"the first ones out of order", Join({{4, 2, 3, 1}, Span(5, 100)}), Span(1, 100), 3},
        // Audio carries no number: it goes on at once.
        {"audio between", Join({{1, 3, 0, 2}, Span(4, 20)}), Join({{0}, Span(1, 20)}), 1},
        // A number that never comes is given up once 32 later ones wait.
        {"loss", Join({Span(1, 10), Span(12, 100)}), Join({Span(1, 10), Span(12, 100)}), 0},
        // Later than that: it goes on as it came, for the counter to tell.
        {"too late", Join({Span(1, 10), Span(12, 60), {11}, Span(61, 70)}),
         Join({Span(1, 10), Span(12, 60), {11}, Span(61, 70)}), 0},
        {"late, within the window", Join({Span(1, 10), Span(12, 40), {11}, Span(41, 70)}),
         Span(1, 70), 1},
        // Numbers that begin again: what was held goes first, then the new run.
        {"restart", Join({Span(1, 50), Span(1, 50)}), Join({Span(1, 50), Span(1, 50)}), 0},
        // Bytes that are no whole Sh packet go on in their place.
        {"other bytes", Join({{1, 3, 9999, 2}, Span(4, 20)}), Join({{1, 3, 9999, 2}, Span(4, 20)}),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t reordered = 0;
        EXPECT_EQ(Through(c.in, &reordered), c.out);
        EXPECT_EQ(reordered, c.reordered);
    }
}

}  // namespace
}  // namespace qzmedia
