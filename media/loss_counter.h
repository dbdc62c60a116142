// What was lost on the way, from the numbers the packets carry: Sh video
// packet numbers and TOLV frame numbers (video and audio each). New packets
// carry no number, nor do Sh audio packets: their loss cannot be seen. qzdump
// and qzdemux both count with this, so they give the same figures.
//
// The numbers are 32 bits and wrap. What a number that is not the next one
// means:
//   - a little ahead (at most kWindow): the numbers between are missing for
//     now; each still may arrive late (reordered) while fewer than kWindow
//     later numbers have come, and is lost after that;
//   - a little behind: one of those late ones (reordered), or a duplicate;
//   - anything else is decided by the number after it: when that one goes on
//     from before, the odd number was damaged (nothing lost); when it goes on
//     from the odd one, the numbers jumped: forward by at most kMaxGap is loss,
//     anything else a restart (a sender that began again, or another one that
//     cut in). Numbers that go back to where an earlier run left off go on
//     with that run: a replay in the middle loses nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "qzread.h"

namespace qzmedia {

// One place where the numbers said more than "the next one".
struct NumberEvent {
    enum Kind {
        Lost,     // `count` numbers from `expected` never came
        Restart,  // the numbers begin a new run at `number`
        Resumed,  // the numbers go back to an earlier run at `number`
        Damaged,  // one packet's number is damaged (it carries `number`)
    } kind;
    uint64_t offset;    // of the packet that showed it
    uint32_t number;    // the number it carries
    uint32_t expected;  // the number that was due there
    uint64_t count;     // Lost: how many
};

// "the sender restarted at byte N: packet numbers begin again at 1", and the
// like: what an event says, for a message.
std::string DescribeNumberEvent(const NumberEvent& event, const char* what);

class PacketNumbers {
  public:
    // Later numbers a missing one may still arrive behind.
    static constexpr uint32_t kWindow = 32;
    // A forward jump further than this is no loss a link recovers from.
    static constexpr uint32_t kMaxGap = 1u << 14;

    // The next packet's number, and its offset in the stream.
    void Take(uint32_t number, uint64_t offset);
    // Decides what is still open: the numbers still missing are lost.
    void Finish();
    // The events in the order they were decided (the caller drains them).
    bool NextEvent(NumberEvent& event);
    bool HasEvents() const { return !m_events.empty(); }

    uint64_t Seen() const { return m_seen; }
    uint64_t Lost() const { return m_lost; }
    uint64_t Late() const { return m_late; }          // came out of order
    uint64_t Restarts() const { return m_restarts; }  // Restart and Resumed events
    uint64_t Damaged() const { return m_damaged; }    // numbers that were damaged

  private:
    struct Missing {
        uint32_t number;
        uint64_t offset;   // of the packet that showed the gap
        uint32_t shownBy;  // its number
    };
    void Place(uint32_t n, uint64_t offset);
    void JumpTo(uint32_t n, uint64_t offset);
    void Expire(bool all);
    void FlushLost();
    void Event(NumberEvent::Kind kind, uint64_t offset, uint32_t number, uint32_t expected,
               uint64_t count = 0);

    bool m_started = false;
    uint32_t m_next = 0;  // one past the highest number of the run so far
    uint32_t m_low = 0;   // the lowest of the first numbers
    bool m_haveEarlier = false;
    uint32_t m_earlierNext = 0;  // m_next of the run before the last jump
    bool m_haveSuspect = false;  // a far number that waits for the next one
    uint32_t m_suspect = 0;
    uint64_t m_suspectOffset = 0;
    std::deque<Missing> m_missing;      // below m_next, oldest first
    std::deque<uint32_t> m_expired;     // the last numbers counted lost
    std::deque<uint32_t> m_duplicates;  // m_next when a number came twice
    NumberEvent m_lostRun{};            // lost numbers of one gap, not yet told
    std::deque<NumberEvent> m_events;
    uint64_t m_seen = 0, m_lost = 0, m_late = 0, m_restarts = 0, m_damaged = 0;
};

// The numbered streams of a reader's packets: Sh video, TOLV video and TOLV
// audio.
class LossCounter {
  public:
    void Packet(const QZR_Packet& packet, int format);
    void Finish();
    // What the numbers say, in words: "video packets 0 missing of 760 (3 came
    // out of order)...".
    std::string Text(int format) const;
    uint64_t Lost() const { return m_video.Lost() + m_audio.Lost(); }
    uint64_t Late() const { return m_video.Late() + m_audio.Late() + m_reordered; }
    uint64_t Restarts() const { return m_video.Restarts() + m_audio.Restarts(); }
    uint64_t Damaged() const { return m_video.Damaged() + m_audio.Damaged(); }
    PacketNumbers& Video() { return m_video; }
    PacketNumbers& Audio() { return m_audio; }
    // Whether either stream has an event to drain.
    bool HasEvents() const { return m_video.HasEvents() || m_audio.HasEvents(); }
    // Packets put back in order before they were read (datagrams), counted
    // as out of order too.
    void AddReordered(uint64_t n) { m_reordered += n; }

  private:
    PacketNumbers m_video, m_audio;
    uint64_t m_reordered = 0;
};

}  // namespace qzmedia
