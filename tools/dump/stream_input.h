// qzdump's input: the stream in pieces for the reader. A regular file is
// mapped a window at a time and each window is one piece, so its bytes are
// never copied; anything else (standard input, a pipe, a FIFO) is read into
// one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qztools {

class StreamInput {
  public:
    StreamInput() = default;
    ~StreamInput();
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Opens a file, or standard input for "-"; false with a message in error.
    bool Open(const std::string& path, std::string& error);

    // The next piece, valid until the next call; size 0 at the end. False
    // for a read error.
    bool Next(const uint8_t*& data, size_t& size);

  private:
    void Unmap();

    std::FILE* m_file = nullptr;
    std::vector<uint8_t> m_buffer;
    bool m_mapped = false;
    uint64_t m_size = 0, m_at = 0;
    void* m_map = nullptr;
    size_t m_mapLength = 0;
};

}  // namespace qztools
