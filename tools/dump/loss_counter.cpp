// Loss from packet numbers (loss_counter.h).
#include "dump/loss_counter.h"

#include <algorithm>

namespace qztools {
namespace {

// A jump further than this is a restart or damage, not loss.
constexpr uint32_t kMaxJump = 1u << 20;

}  // namespace

void NumberSequence::Take(uint32_t n) {
    ++m_seen;
    if (!m_started) {
        m_started = true;
        // The first number only sets the starting point; nothing before it counts as lost.
        m_next = n + 1;
        return;
    }
    // With m_next at 5, the number 8 gives 3, and 5, 6 and 7 are missing. A number already passed
    // wraps to a huge value and falls through to the test for late ones.
    const uint32_t ahead = n - m_next;  // wraps with the numbers
    if (ahead < kMaxJump) {
        // m_next .. n - 1 are missing for now; those beyond the window at once.
        const uint32_t pending = std::min(ahead, kWindow);
        m_lost += ahead - pending;
        for (uint32_t k = ahead - pending; k < ahead; ++k) {
            m_missing.push_back(m_next + k);
        }
        m_next = n + 1;
        // The list runs from oldest to newest, so checking its front is enough. A number that
        // leaves the window is lost for good, even if it arrives later.
        while (!m_missing.empty() && m_next - m_missing.front() > kWindow) {
            m_missing.pop_front();
            ++m_lost;
        }
        return;
    }
    // Only numbers within the window can still be on the missing list. One found there arrived
    // late and is no longer missing.
    const uint32_t behind = m_next - n;
    if (behind <= kWindow) {
        const auto it = std::find(m_missing.begin(), m_missing.end(), n);
        if (it != m_missing.end()) {
            m_missing.erase(it);
            ++m_late;
        }
        return;  // else a duplicate
    }
    m_next = n + 1;  // a restart: count on from here
    m_missing.clear();
}

// What is still missing becomes lost. The list is emptied, so a second call adds nothing.
void NumberSequence::Finish() {
    m_lost += m_missing.size();
    m_missing.clear();
}

void LossCounter::Packet(const QZR_Packet& p, int format) {
    if ((p.fields & QZR_HAS_NUMBER) == 0) {
        return;
    }
    // Sh numbers are followed for its video chunks alone, while TOLV numbers its audio and video
    // separately, so each needs its own sequence.
    if (format == QZR_FORMAT_SH && p.kind == QZR_KIND_CHUNK) {
        m_video.Take(p.number);
    } else if (format == QZR_FORMAT_TOLV) {
        (p.kind == QZR_KIND_AUDIO ? m_audio : m_video).Take(p.number);
    }
}

void LossCounter::Print(int format, const std::string& name, std::FILE* out) {
    // Finish must come first, or numbers still waiting in the window would be absent from the
    // totals.
    m_video.Finish();
    m_audio.Finish();
    auto part = [](const char* what, const NumberSequence& s) {
        // The total is packets seen plus numbers lost. If 5, 8 and 6 arrive within the window, 7
        // is lost: "1 missing of 4 (1 came out of order)".
        return std::string(what) + " " + std::to_string(s.Lost()) + " missing of " +
               std::to_string(s.Seen() + s.Lost()) +
               (s.Late() != 0 ? " (" + std::to_string(s.Late()) + " came out of order)" : "");
    };
    std::string text;
    if (format == QZR_FORMAT_SH) {
        text = part("video packets", m_video) +
               "; the audio cannot be checked (Sh audio packets carry no number)";
    } else if (format == QZR_FORMAT_TOLV) {
        text = part("video frames", m_video) + ", " + part("audio frames", m_audio);
    } else {
        text = "loss cannot be checked (New packets carry no number)";
    }
    std::fprintf(out, "qzdump: %s: by the packet numbers: %s\n", name.c_str(), text.c_str());
}

}  // namespace qztools
