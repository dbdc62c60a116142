// Which of qzread's Sh number gaps are damage. qzread reports every Sh video
// packet whose number is not the last one plus 1 (QZR_PROBLEM_NUMBER_GAP),
// just before the packet; what the gap means, the loss counter
// (media/loss_counter.h) decides once the number after it has come:
//   - a restart (two recordings joined, a sender that began again) or a
//     return to an earlier run is no damage: nothing is missing, and the
//     restart is told in words instead;
//   - loss, reordering and a replay stay damage;
//   - one damaged number is one problem: the gap at the packet after it,
//     whose number goes on from before, is the same damage.
// A gap is held from the packet it came with until the next video packet
// was counted (or the input ended), then handed back as damage or dropped.
#pragma once

#include <cstdint>
#include <deque>

#include "media/loss_counter.h"
#include "qzread.h"

namespace qztools {

class NumberGaps {
  public:
    // A QZR_PROBLEM_NUMBER_GAP problem; it belongs to the next video packet.
    void Hold(const QZR_Problem& problem);
    // Each packet as read, before the loss counter takes it.
    void Packet(const QZR_Packet& packet, int format);
    // Each event of the Sh video numbers, as the loss counter gives them.
    void Event(const qzmedia::NumberEvent& event);
    // The next held gap that is decided damage, in stream order; at the end
    // (the loss counter finished) every one left is decided. A gap whose
    // packet was never read (a range ended before it) is dropped.
    bool NextDamage(QZR_Problem& problem, bool end);
    // Whether any gap is held (NextDamage has nothing to give otherwise).
    bool Holding() const { return !m_held.empty(); }

  private:
    struct Held {
        QZR_Problem problem;
        bool attached = false;
        uint64_t packet = 0;  // the offset of the packet it came with
        bool restart = false, lost = false, sameDamage = false;
    };
    Held* At(uint64_t packet);

    std::deque<Held> m_held;
    bool m_haveChunk = false;
    uint64_t m_chunk = 0, m_previousChunk = 0;  // the last two video packets' offsets
    bool m_havePrevious = false;
};

}  // namespace qztools
