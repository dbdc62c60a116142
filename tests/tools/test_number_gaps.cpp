// Which Sh number gaps qzdump counts as damage: each packet whose number is
// not the last one plus 1 comes with a gap problem, as qzread reports it, and
// the loss counter's events decide it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dump/number_gaps.h"
#include "media/loss_counter.h"

namespace qztools {
namespace {

using Numbers = std::vector<uint32_t>;

Numbers Numbered(uint32_t first, uint32_t last) {
    Numbers v;
    for (uint32_t n = first; n <= last; ++n) {
        v.push_back(n);
    }
    return v;
}

Numbers Join(std::initializer_list<Numbers> parts) {
    Numbers v;
    for (const Numbers& p : parts) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

constexpr uint64_t kPacket = 1040;

// The packets' indexes whose gaps are damage, as qzdump reads them: the gap
// held, the packet counted, the events handed on, the decided ones taken.
std::vector<uint64_t> Damage(const Numbers& numbers, uint64_t& restarts) {
    NumberGaps gaps;
    qzmedia::LossCounter loss;
    std::vector<uint64_t> damaged;
    auto events = [&] {
        qzmedia::NumberEvent e;
        while (loss.Video().NextEvent(e)) {
            gaps.Event(e);
        }
    };
    auto take = [&](bool end) {
        QZR_Problem pr;
        while (gaps.NextDamage(pr, end)) {
            damaged.push_back(pr.offset / kPacket);
        }
    };
    for (size_t i = 0; i < numbers.size(); ++i) {
        QZR_Packet p{};
        p.offset = i * kPacket;
        p.kind = QZR_KIND_CHUNK;
        p.fields = QZR_HAS_NUMBER;
        p.number = numbers[i];
        if (i > 0 && numbers[i] != numbers[i - 1] + 1) {
            QZR_Problem pr{};
            pr.offset = p.offset + 12;
            pr.kind = QZR_PROBLEM_NUMBER_GAP;
            gaps.Hold(pr);
        }
        gaps.Packet(p, QZR_FORMAT_SH);
        loss.Packet(p, QZR_FORMAT_SH);
        events();
        take(false);
    }
    loss.Finish();
    events();
    take(true);
    restarts = loss.Restarts();
    return damaged;
}

TEST(NumberGaps, ARestartIsNoDamageLossAndDisorderAre) {
    const struct {
        const char* name;
        Numbers numbers;
        std::vector<uint64_t> damaged;  // the packets whose gaps are damage
        uint64_t restarts;
    } cases[] = {
        {"in order", Numbered(1, 80), {}, 0},
        {"two recordings joined", Join({Numbered(1, 40), Numbered(1, 40)}), {}, 1},
        {"joined, the second one packet long", Join({Numbered(1, 40), {1}}), {}, 1},
        {"another sender, then back",
         Join({Numbered(1, 40), Numbered(100000, 100019), Numbered(41, 60)}),
         {},
         2},
        {"packets lost", Join({Numbered(1, 40), Numbered(43, 80)}), {40}, 0},
        {"lost where a run resumes",
         Join({Numbered(1, 40), Numbered(100000, 100019), Numbered(45, 60)}),
         {60},
         2},
        {"one damaged number: one problem",
         Join({Numbered(1, 20), {7829298}, Numbered(22, 40)}),
         {20},
         0},
        {"reordered", Join({Numbered(1, 10), {12, 11}, Numbered(13, 40)}), {10, 11, 12}, 0},
        // Shorter than the loss counter's window: a replay, which it cannot
        // tell from a restart.
        {"short recordings joined", Join({Numbered(1, 11), Numbered(1, 11)}), {11}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t restarts = 0;
        EXPECT_EQ(Damage(c.numbers, restarts), c.damaged);
        EXPECT_EQ(restarts, c.restarts);
    }
}

TEST(NumberGaps, AGapWhosePacketWasNotReadIsDropped) {
    NumberGaps gaps;
    QZR_Problem pr{};
    pr.kind = QZR_PROBLEM_NUMBER_GAP;
    gaps.Hold(pr);
    EXPECT_FALSE(gaps.NextDamage(pr, false));
    EXPECT_FALSE(gaps.NextDamage(pr, true));
}

}  // namespace
}  // namespace qztools
