// A packet's packed time as seconds, for the listing's duration and the
// remux's clock alike.
#pragma once

#include <cstdint>

namespace qztools {

// A packed frame time in seconds (since 1970; any fields give some count).
int64_t PackedSeconds(uint32_t packed);

// Whether packed times step back (a clock set back, recordings joined): a
// second or more below the latest seen. B-frames carry the second before the
// frames decoded ahead of them, so one second back is none.
class StepBackWatch {
  public:
    // Whether this time steps back from those before it.
    bool SteppedBack(uint32_t packed) {
        if (m_have && packed == m_last) {
            return false;
        }
        const int64_t seconds = PackedSeconds(packed);
        const bool back = m_have && seconds + 1 < m_latest;
        m_latest = m_have && m_latest > seconds ? m_latest : seconds;
        m_have = true;
        m_last = packed;
        return back;
    }

  private:
    bool m_have = false;
    uint32_t m_last = 0;
    int64_t m_latest = 0;
};

}  // namespace qztools
