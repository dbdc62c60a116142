// qzdump's input: the stream in pieces for the reader. A regular file (named,
// or standard input redirected from one) is mapped a window at a time and
// each window is one piece, so its bytes are never copied; anything else (a
// pipe, a FIFO, a terminal) is read into one page-aligned buffer, where the
// kernel's copy runs several times faster than into an unaligned one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qztools {

class StreamInput {
  public:
    StreamInput() = default;
    ~StreamInput();
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Opens a file, or standard input for "-"; false with a message in error.
    bool Open(const std::string& path, std::string& error);

    // Whether the input is a regular file read by offsets (not on Windows
    // yet), and its size.
    bool Seekable() const { return m_mapped; }
    uint64_t Size() const { return m_size; }
    // Reads up to n bytes at offset (a seekable input); false for a read error.
    bool ReadAt(uint64_t offset, void* buffer, size_t n, size_t& got) const;
    // Makes the next piece start at offset (a seekable input).
    void StartAt(uint64_t offset) { m_at = offset < m_size ? offset : m_size; }

    // The next piece, valid until the next call; size 0 at the end, and
    // after a signal asked the run to end (common/interrupt.h). False with a
    // message for a read error.
    bool Next(const uint8_t*& data, size_t& size, std::string& error);

  private:
    void Unmap();

    std::string m_name;  // for messages
    int m_fd = -1;
    bool m_ownFd = false;
    uint8_t* m_buffer = nullptr;
    bool m_mapped = false;
    uint64_t m_size = 0, m_at = 0;
    void* m_map = nullptr;
    size_t m_mapLength = 0;
};

}  // namespace qztools
