// What was lost on the way, from the numbers the packets carry: Sh video
// packet numbers and TOLV frame numbers (video and audio each). New packets
// carry no number, nor do Sh audio packets: their loss cannot be seen.
//
// Datagrams may arrive out of order: a number that is missing stays pending
// for a small window of later numbers and counts as lost only if it has not
// come by then. Numbers are 32 bits and wrap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "qzread.h"

namespace qztools {

class NumberSequence {
  public:
    // Later numbers a missing one may still arrive behind.
    static constexpr uint32_t kWindow = 32;

    void Take(uint32_t number);
    // Counts every number still pending as lost.
    void Finish();

    uint64_t Seen() const { return m_seen; }
    uint64_t Lost() const { return m_lost; }
    uint64_t Late() const { return m_late; }  // came out of order, within the window

  private:
    bool m_started = false;
    uint32_t m_next = 0;             // one past the highest number so far
    std::deque<uint32_t> m_missing;  // below m_next, oldest first
    uint64_t m_seen = 0, m_lost = 0, m_late = 0;
};

class LossCounter {
  public:
    void Packet(const QZR_Packet& packet, int format);
    // One line on what the numbers say, to out.
    void Print(int format, const std::string& name, std::FILE* out);
    uint64_t Lost() const { return m_video.Lost() + m_audio.Lost(); }

  private:
    NumberSequence m_video, m_audio;
};

}  // namespace qztools
