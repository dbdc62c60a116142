// Sh video datagrams put back in the order of their packet numbers before
// they are read: a network link (UDP) may deliver datagrams out of order, and
// Sh carries its video as one continuous stream cut into numbered 1040-byte
// packets, so a packet that only moved would otherwise cut two frames.
//
// Only pieces that are one whole Sh video packet each (a datagram each) are
// held, at most kHeld of them; a number still missing when that many later
// ones wait is given up for lost (the loss counter says so). Sh audio
// packets carry no number: they go on at once. Anything else (a piece of a
// byte stream, TOLV or New cut into datagrams) lets everything held go first
// and goes on as it came: a file's order is its order, and a reorder of a
// byte stream is damage the reader reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace qzmedia {

class ShDatagramOrder {
  public:
    static constexpr size_t kHeld = 32;

    // Whether a piece of this size needs to go through Push: one that could
    // be a Sh video datagram, or any while some are held. Others may be
    // read at once, without a copy.
    bool Wants(size_t size) const;
    // Takes the next piece that arrived; Pop gives what may be read now.
    void Push(const uint8_t* data, size_t size);
    // The input ended: everything held may be read.
    void Flush();
    // The next piece to read, in out; false when none is ready.
    bool Pop(std::vector<uint8_t>& out);
    void Reset() { *this = ShDatagramOrder{}; }
    // Whether packets wait for one that is missing (a live input that went
    // quiet should Flush them after a while).
    bool Holding() const { return !m_held.empty(); }

    // Packets that arrived after a later one and were put back before it.
    uint64_t Reordered() const { return m_reordered; }

  private:
    struct Held {
        uint32_t number;
        std::vector<uint8_t> bytes;
    };
    void Ready(const uint8_t* data, size_t size);
    void ReleaseInOrder();

    bool m_started = false;
    bool m_released = false;  // a video packet went on
    uint32_t m_expected = 0;  // the number due next
    std::deque<Held> m_held;  // ahead of m_expected, in order
    std::deque<std::vector<uint8_t>> m_ready;
    std::vector<std::vector<uint8_t>> m_spare;  // buffers to reuse
    uint64_t m_reordered = 0;
};

}  // namespace qzmedia
