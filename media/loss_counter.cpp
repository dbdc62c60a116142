// Loss from packet numbers (loss_counter.h).
#include "media/loss_counter.h"

#include <algorithm>
#include <utility>

namespace qzmedia {
namespace {

// The last numbers counted lost that are remembered, so that one arriving
// later still counts as late rather than as a jump.
constexpr size_t kExpiredKept = 2 * PacketNumbers::kWindow;

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string DescribeNumberEvent(const NumberEvent& e, const char* what) {
    const std::string at = " at byte " + std::to_string(e.offset);
    const std::string number = std::to_string(e.number);
    const std::string expected = std::to_string(e.expected);
    switch (e.kind) {
        case NumberEvent::Lost:
            return std::to_string(e.count) + " " + what + (e.count == 1 ? "" : "s") +
                   " lost before byte " + std::to_string(e.offset) + " (" + what + " number " +
                   number + ", expected " + expected + ")";
        case NumberEvent::Restart:
            if (e.expected - e.number < 0x80000000u) {
                return "the sender restarted" + at + ": " + what + " numbers begin again at " +
                       number + " (" + expected + " was due; not counted as loss)";
            }
            return std::string(what) + " numbers jump from " + expected + " to " + number + at +
                   ": a sender that restarted, or damage; not counted as loss";
        case NumberEvent::Resumed:
            return std::string(what) + " numbers go back to " + number + at +
                   ", where an earlier run of them left off";
        case NumberEvent::Damaged:
            return std::string("the ") + what + " number" + at + " is damaged (" + number +
                   " where " + expected + " was due); nothing is lost";
    }
    return {};
}

void PacketNumbers::Event(NumberEvent::Kind kind, uint64_t offset, uint32_t number,
                          uint32_t expected, uint64_t count) {
    m_events.push_back({kind, offset, number, expected, count});
}

bool PacketNumbers::NextEvent(NumberEvent& event) {
    if (m_events.empty()) {
        return false;
    }
    event = m_events.front();
    m_events.pop_front();
    return true;
}

void PacketNumbers::Take(uint32_t n, uint64_t offset) {
    ++m_seen;
    // The common case, the next number with nothing open: what Place would
    // do for it, without its bookkeeping.
    if (n == m_next && m_started && !m_haveSuspect && m_missing.empty() && m_duplicates.empty() &&
        m_lostRun.count == 0) {
        m_next = n + 1;
        return;
    }
    if (!m_started) {
        m_started = true;
        m_next = n + 1;
        m_low = n;
        return;
    }
    auto near = [this](uint32_t k) { return k - m_next <= kWindow || m_next - 1 - k < kWindow; };
    if (m_haveSuspect) {
        m_haveSuspect = false;
        if (near(n)) {
            // The odd number between two that go on from each other.
            ++m_damaged;
            Event(NumberEvent::Damaged, m_suspectOffset, m_suspect, m_next);
            if (n != m_next && n - m_next <= kWindow) {
                Place(m_next, m_suspectOffset);  // the number it most likely had
            }
            Place(n, offset);
            return;
        }
        JumpTo(m_suspect, m_suspectOffset);
    }
    if (near(n)) {
        Place(n, offset);
        return;
    }
    const auto expired = std::find(m_expired.begin(), m_expired.end(), n);
    if (expired != m_expired.end()) {
        // Later than the window waits, but it came: out of order, not lost.
        m_expired.erase(expired);
        --m_lost;
        ++m_late;
        return;
    }
    m_haveSuspect = true;
    m_suspect = n;
    m_suspectOffset = offset;
}

// n is within the window of m_next, ahead or behind.
void PacketNumbers::Place(uint32_t n, uint64_t offset) {
    const uint32_t ahead = n - m_next;
    if (ahead <= kWindow) {
        for (uint32_t k = 0; k < ahead; ++k) {
            m_missing.push_back({m_next + k, offset, n});
        }
        m_next = n + 1;
        Expire(false);
        return;
    }
    const auto it = std::find_if(m_missing.begin(), m_missing.end(),
                                 [n](const Missing& m) { return m.number == n; });
    if (it != m_missing.end()) {
        m_missing.erase(it);
        ++m_late;
    } else if (m_seen <= kWindow && m_low - n - 1 < kWindow) {
        // One sent before the first that came: the first ones are reordered
        // too, and those between it and the lowest so far are missing.
        for (uint32_t k = m_low - 1; k != n; --k) {
            m_missing.push_front({k, offset, n});  // (oldest first)
        }
        m_low = n;
        ++m_late;
    } else {
        // Seen before: if a number near it never comes, this was that one,
        // damaged.
        m_duplicates.push_back(m_next);
    }
}

// A number neither near the run nor damaged: the run jumps to it.
void PacketNumbers::JumpTo(uint32_t n, uint64_t offset) {
    Expire(true);
    m_duplicates.clear();
    if (m_haveEarlier && n - m_earlierNext <= kWindow) {
        const uint32_t skipped = n - m_earlierNext;
        ++m_restarts;
        Event(NumberEvent::Resumed, offset, n, m_next);
        if (skipped != 0) {
            m_lost += skipped;
            Event(NumberEvent::Lost, offset, n, m_earlierNext, skipped);
        }
        m_earlierNext = m_next;
        m_next = n + 1;
        m_expired.clear();
        return;
    }
    const uint32_t ahead = n - m_next;
    if (ahead <= kMaxGap) {
        m_lost += ahead;
        Event(NumberEvent::Lost, offset, n, m_next, ahead);
        m_next = n + 1;
        return;
    }
    ++m_restarts;
    Event(NumberEvent::Restart, offset, n, m_next);
    m_haveEarlier = true;
    m_earlierNext = m_next;
    m_next = n + 1;
    m_expired.clear();
}

// Numbers missing for longer than the window (or all) are lost, unless a
// number was seen twice meanwhile: then that one was the missing one.
void PacketNumbers::Expire(bool all) {
    while (!m_missing.empty() && (all || m_next - m_missing.front().number > kWindow)) {
        const Missing m = m_missing.front();
        m_missing.pop_front();
        while (!m_duplicates.empty() && m.number - m_duplicates.front() > kWindow &&
               m_duplicates.front() - m.number > kWindow) {
            m_duplicates.pop_front();  // too far from it to have been it
        }
        if (!m_duplicates.empty()) {
            m_duplicates.pop_front();
            ++m_damaged;
            Event(NumberEvent::Damaged, m.offset, m.number, m.number);
            continue;
        }
        ++m_lost;
        m_expired.push_back(m.number);
        if (m_expired.size() > kExpiredKept) {
            m_expired.pop_front();
        }
        if (m_lostRun.count != 0 && m_lostRun.offset != m.offset) {
            FlushLost();
        }
        if (m_lostRun.count == 0) {
            m_lostRun = {NumberEvent::Lost, m.offset, m.shownBy, m.number, 0};
        }
        ++m_lostRun.count;
    }
    while (!m_duplicates.empty() && m_next - m_duplicates.front() > 2 * kWindow) {
        m_duplicates.pop_front();
    }
    if (m_missing.empty() || m_missing.front().offset != m_lostRun.offset) {
        FlushLost();
    }
}

void PacketNumbers::FlushLost() {
    if (m_lostRun.count != 0) {
        m_events.push_back(m_lostRun);
        m_lostRun.count = 0;
    }
}

void PacketNumbers::Finish() {
    if (m_haveSuspect) {
        m_haveSuspect = false;
        JumpTo(m_suspect, m_suspectOffset);
    }
    Expire(true);
    FlushLost();
}

void LossCounter::Packet(const QZR_Packet& p, int format) {
    if ((p.fields & QZR_HAS_NUMBER) == 0) {
        return;
    }
    if (format == QZR_FORMAT_SH && p.kind == QZR_KIND_CHUNK) {
        m_video.Take(p.number, p.offset);
    } else if (format == QZR_FORMAT_TOLV) {
        (p.kind == QZR_KIND_AUDIO ? m_audio : m_video).Take(p.number, p.offset);
    }
}

void LossCounter::Finish() {
    m_video.Finish();
    m_audio.Finish();
}

std::string LossCounter::Text(int format) const {
    auto part = [](const char* what, const PacketNumbers& s, uint64_t reordered) {
        std::string extra;
        auto add = [&extra](const std::string& text) {
            extra += (extra.empty() ? " (" : ", ") + text;
        };
        if (s.Late() + reordered != 0) {
            add(std::to_string(s.Late() + reordered) + " came out of order");
        }
        if (s.Restarts() != 0) {
            add(Plural(s.Restarts(), "restart", "restarts") + " of the numbering");
        }
        if (s.Damaged() != 0) {
            add(Plural(s.Damaged(), "damaged number", "damaged numbers"));
        }
        return std::string(what) + " " + std::to_string(s.Lost()) + " missing of " +
               std::to_string(s.Seen() + s.Lost()) + (extra.empty() ? "" : extra + ")");
    };
    if (format == QZR_FORMAT_SH) {
        return part("video packets", m_video, m_reordered) +
               "; the audio cannot be checked (Sh audio packets carry no number)";
    }
    if (format == QZR_FORMAT_TOLV) {
        return part("video frames", m_video, 0) + ", " + part("audio frames", m_audio, 0);
    }
    return "loss cannot be checked (New packets carry no number)";
}

}  // namespace qzmedia
