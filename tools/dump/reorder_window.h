// The presentation order of video frames that arrive in decode order: a short
// window of frames and their picture order counts gives each frame its
// presentation index (pts) and a decode index (dts) delayed just enough to
// stay at or before it, both counted in frames.
//
// A picture order count restarts at every IDR picture: each key frame with
// count 0 after the first frame begins an epoch, and frames are ordered
// within their epoch. The decode delay is the most any frame of the first
// window runs ahead of its presentation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

struct AVPacket;

namespace qztools {

class ReorderWindow {
  public:
    // Frames of lookahead: more than any stream's reordering depth (at most
    // 16 pictures wait in a decoder).
    static constexpr size_t kFrames = 17;

    ReorderWindow() = default;
    ~ReorderWindow();
    ReorderWindow(const ReorderWindow&) = delete;
    ReorderWindow& operator=(const ReorderWindow&) = delete;

    // Takes the next frame in decode order (the window owns the packet).
    void Push(AVPacket* packet, bool key, int poc);
    // Whether the oldest frame has its lookahead and should go.
    bool Full() const { return m_window.size() > kFrames; }
    bool Empty() const { return m_window.empty(); }
    // Frames pushed so far.
    int64_t Pushed() const { return m_decodeIndex; }
    // The oldest frame's packet with pts, dts and a duration of 1 set; the
    // caller owns it. Not when Empty().
    AVPacket* Pop();

  private:
    struct Frame {
        AVPacket* packet;  // data, key flag
        int64_t decodeIndex;
        int64_t epoch;      // counts the picture order resets (IDR pictures)
        int64_t epochBase;  // presentation index of the epoch's first picture
        int poc;
    };
    struct Recent {
        int64_t epoch, decode;
        int poc;
    };

    std::deque<Frame> m_window;
    std::deque<Recent> m_recent;  // the last frames that went, for their order
    int64_t m_decodeIndex = 0;
    int64_t m_epoch = 0, m_epochBase = 0, m_epochFrames = 0;
    int64_t m_emittedEpoch = -1, m_emittedInEpoch = 0;
    bool m_delayKnown = false, m_haveLastDts = false;
    int64_t m_delay = 0, m_lastDts = 0;
};

}  // namespace qztools
