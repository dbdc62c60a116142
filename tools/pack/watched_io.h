// An input's bytes on their way to its demuxer, watched: how many went by
// and the last few of them. Demuxers do not say whether their input ended
// where a container's unit ends (an MPEG-TS input cut inside a packet reads
// as complete); what it ends with does (pack/cut_input.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVIOContext;

namespace qztools {

class WatchedIo {
  public:
    WatchedIo() = default;
    ~WatchedIo();  // closes both contexts
    WatchedIo(const WatchedIo&) = delete;
    WatchedIo& operator=(const WatchedIo&) = delete;

    // Takes inner (an opened input) and puts a context in front of it that
    // reads, seeks and counts through it; false when memory ran out.
    bool Wrap(AVIOContext* inner);
    // What the demuxer reads: null until Wrap succeeds.
    AVIOContext* Io() const { return m_outer; }

    // Whether a read of the input met its end (or failed; a read stopped by
    // the interrupt callback is neither).
    bool Ended() const { return m_ended; }
    // The offset just past the last byte read.
    int64_t EndOffset() const { return m_at; }
    // The last bytes read, up to EndOffset, contiguous (a seek starts anew).
    const uint8_t* Tail() const { return m_tail.data(); }
    size_t TailSize() const { return m_tail.size(); }

  private:
    static int Read(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    AVIOContext* m_inner = nullptr;
    AVIOContext* m_outer = nullptr;
    std::vector<uint8_t> m_tail;
    int64_t m_at = 0;
    bool m_ended = false;
};

}  // namespace qztools
