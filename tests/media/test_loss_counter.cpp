// What the packet numbers say: loss, reordering, restarts and damaged
// numbers, from sequences of numbers as links and damage make them.
#include "media/loss_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace qzmedia {
namespace {

using Numbers = std::vector<uint32_t>;

// first, first + 1, ..., last (wrapping).
Numbers Span(uint32_t first, uint32_t last) {
    Numbers v;
    // The end test comes after the push and is for equality, so a span may wrap: Span(0xFFFFFF00,
    // 0x100) gives 256 numbers up to 0xFFFFFFFF and 257 from 0 on. A loop on n <= last would give
    // none. A last below first therefore means going round through 0, not an empty list.
    for (uint32_t n = first;; ++n) {
        v.push_back(n);
        if (n == last) {
            return v;
        }
    }
}

// A braced part is a list of its elements, never a count and a value: {10, 10} adds the number 10
// twice, and {12, 11} adds 12 and then 11.
Numbers Join(std::initializer_list<Numbers> parts) {
    Numbers v;
    for (const Numbers& p : parts) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

// 1..n with each group of 8 sent as 3 1 2 0 7 5 6 4: 6 of every 8 come
// after a higher number.
Numbers ShuffledInEights(uint32_t groups) {
    static const uint32_t order[8] = {3, 1, 2, 0, 7, 5, 6, 4};
    Numbers v;
    for (uint32_t g = 0; g < groups; ++g) {
        for (uint32_t k : order) {
            // Group 0 gives 4 2 3 1 8 6 7 5: 2, 3 and 1 come after 4, and 6, 7 and 5 after 8,
            // hence six late ones a group. 95 groups end at 760, and no number is missing.
            v.push_back(1 + 8 * g + k);
        }
    }
    return v;
}

// The list is taken by value, so the caller's stays as it was. The index counts from 0: in a span
// from 1, packet 300 is at 299.
Numbers With(Numbers v, size_t at, uint32_t number) {
    v[at] = number;
    return v;
}

struct NumbersCase {
    const char* name;
    Numbers numbers;
    uint64_t lost, late, restarts, damaged;
    std::vector<NumberEvent::Kind> told;  // the events, Lost ones left out
};

TEST(PacketNumbers, TellLossFromRestartsDamageAndReordering) {
    const Numbers clean = Span(1, 760);
    // The counts stand in the order lost, late, restarts, damaged. In "flipped, then real loss",
    // 0x7F00012C is 300 (0x12C) with its high byte changed, so it counts as damaged and only 301
    // and 302 as lost. In "replay", the fall from 500 to 1 and the return from 200 to 501 each add
    // to the restarts, though the second is told as Resumed.
    const NumbersCase cases[] = {
        {"in order", clean, 0, 0, 0, 0, {}},
        {"real loss", Join({Span(1, 10), Span(14, 760)}), 3, 0, 0, 0, {}},
        {"loss at the end of a window", Join({Span(1, 10), Span(43, 100)}), 32, 0, 0, 0, {}},
        {"loss beyond the window", Join({Span(1, 10), Span(1011, 1100)}), 1000, 0, 0, 0, {}},
        // One flipped byte in the number of packet 300: far ahead, far
        // behind, or a little ahead.
        {"flipped high byte",
         With(clean, 299, 300 ^ 0x00FF0000u),
         0,
         0,
         0,
         1,
         {NumberEvent::Damaged}},
        {"flipped to behind", With(clean, 299, 300 ^ 0x100u), 0, 0, 0, 1, {NumberEvent::Damaged}},
        {"flipped to a little ahead",
         With(clean, 299, 300 ^ 0x08u),
         0,
         0,
         0,
         1,
         {NumberEvent::Damaged}},
        {"flipped to a little behind",
         With(clean, 299, 300 ^ 0x04u),
         0,
         0,
         0,
         1,
         {NumberEvent::Damaged}},
        {"flipped, then real loss",
         Join({Span(1, 299), {0x7F00012Cu}, Span(303, 760)}),
         2,
         0,
         0,
         1,
         {NumberEvent::Damaged}},
        {"flipped last number",
         With(clean, 759, 760 ^ 0x01000000u),
         0,
         0,
         1,
         0,
         {NumberEvent::Restart}},
        // A sender that restarted (two recordings one after the other).
        {"restart", Join({clean, clean}), 0, 0, 1, 0, {NumberEvent::Restart}},
        {"restart with loss after it",
         Join({clean, Span(1, 5), Span(9, 760)}),
         3,
         0,
         1,
         0,
         {NumberEvent::Restart}},
        {"restart far ahead",
         Join({Span(1, 100), Span(1000000, 1000100)}),
         0,
         0,
         1,
         0,
         {NumberEvent::Restart}},
        // A second sender replaying 1-200 in the middle: nothing lost.
        {"replay",
         Join({Span(1, 500), Span(1, 200), Span(501, 760)}),
         0,
         0,
         2,
         0,
         {NumberEvent::Restart, NumberEvent::Resumed}},
        {"wrap", Span(0xFFFFFF00u, 0x100u), 0, 0, 0, 0, {}},
        {"wrap with loss", Join({Span(0xFFFFFF00u, 0xFFFFFFFEu), Span(1, 0x100u)}), 2, 0, 0, 0, {}},
        {"reorder within the window", ShuffledInEights(95), 0, 6 * 95, 0, 0, {}},
        {"swapped pairs",
         Join({Span(1, 10), {12, 11}, Span(13, 20), {22, 21}, Span(23, 760)}),
         0,
         2,
         0,
         0,
         {}},
        // Packet 11 comes 49 packets late: counted lost when the window
        // passed it, then out of order when it came.
        {"reorder beyond the window",
         Join({Span(1, 10), Span(12, 60), {11}, Span(61, 760)}),
         0,
         1,
         0,
         0,
         {}},
        {"duplicates", Join({Span(1, 10), {10, 10}, Span(11, 760)}), 0, 0, 0, 0, {}},
    };
    for (const NumbersCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacketNumbers s;
        uint64_t offset = 0;
        std::vector<NumberEvent::Kind> told;
        NumberEvent e;
        for (uint32_t n : c.numbers) {
            s.Take(n, offset);
            offset += 1040;
        }
        s.Finish();
        while (s.NextEvent(e)) {
            // Losses are checked by the number of packets, through Lost(), so a row with loss and
            // nothing else expects an empty list here.
            if (e.kind != NumberEvent::Lost) {
                told.push_back(e.kind);
            }
        }
        EXPECT_EQ(s.Lost(), c.lost);
        EXPECT_EQ(s.Late(), c.late);
        EXPECT_EQ(s.Restarts(), c.restarts);
        EXPECT_EQ(s.Damaged(), c.damaged);
        // Seen() counts every number taken, damaged and repeated ones too: the duplicates row has
        // 762, not 760.
        EXPECT_EQ(s.Seen(), c.numbers.size());
        EXPECT_EQ(told, c.told);
    }
}

// What the messages say, with the offsets of the packets that showed it.
TEST(PacketNumbers, EventsSayWhereAndWhat) {
    PacketNumbers s;
    uint64_t offset = 0;
    // Number 14 is the eleventh packet, so its offset is 10 * 1040 = 10400. The second 1 follows
    // 10 + 87 packets, at 97 * 1040 = 100880, when 101 would have been next.
    for (uint32_t n : Join({Span(1, 10), Span(14, 100), Span(1, 50)})) {
        s.Take(n, offset);
        offset += 1040;
    }
    s.Finish();
    std::vector<std::string> said;
    NumberEvent e;
    while (s.NextEvent(e)) {
        said.push_back(DescribeNumberEvent(e, "packet"));
    }
    const std::vector<std::string> expected = {
        "3 packets lost before byte 10400 (packet number 14, expected 11)",
        "the sender restarted at byte 100880: packet numbers begin again at 1 (101 was due; not "
        "counted as loss)",
    };
    EXPECT_EQ(said, expected);
}

TEST(LossCounter, TextCountsWhatCameAndWhatDidNot) {
    LossCounter loss;
    QZR_Packet p{};
    p.kind = QZR_KIND_CHUNK;
    p.fields = QZR_HAS_NUMBER;
    // These are 43 packets. 11 and 12 never come, which makes 2 missing of 45; 21 comes after 22,
    // and the second 1 begins the numbering again.
    for (uint32_t n : Join({Span(1, 10), Span(13, 20), {22, 21}, Span(23, 40), Span(1, 5)})) {
        p.number = n;
        loss.Packet(p, QZR_FORMAT_SH);
        p.offset += 1040;
    }
    // Packets put back in order before they got here are added to those the counter saw late
    // itself: 4 + 1 gives the 5 in the text.
    loss.AddReordered(4);
    loss.Finish();
    EXPECT_EQ(loss.Text(QZR_FORMAT_SH),
              "video packets 2 missing of 45 (5 came out of order, 1 restart of the numbering); "
              "the audio cannot be checked (Sh audio packets carry no number)");
    // The format given to Text decides what is said: the same counter, with its counts still in
    // it, gives none of them for New.
    EXPECT_EQ(loss.Text(QZR_FORMAT_NEW), "loss cannot be checked (New packets carry no number)");
}

}  // namespace
}  // namespace qzmedia
