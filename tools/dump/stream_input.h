// qzdump's input: the stream in pieces for the reader. A regular file (named,
// or standard input redirected from one) is mapped a window at a time and
// each window is one piece, so its bytes are never copied; anything else (a
// pipe, a FIFO, a terminal) is read into one page-aligned buffer, where the
// kernel's copy runs several times faster than into an unaligned one. The
// window after the one being read is mapped meanwhile on a thread of the
// input's own (which also unmaps the windows read), so that the kernel's
// work on the page tables, for a Sh stream as long as cat's copy, overlaps
// the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qztools {

class StreamInput {
  public:
    StreamInput();
    ~StreamInput();
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Opens a file, or standard input for "-"; false with a message in error.
    bool Open(const std::string& path, std::string& error);

    // Whether the input is a regular file, which can be read by offsets, and
    // its size.
    bool Seekable() const { return m_mapped || m_seekable; }
    uint64_t Size() const { return m_size; }
    // Reads up to n bytes at offset (a seekable input); false for a read error.
    bool ReadAt(uint64_t offset, void* buffer, size_t n, size_t& got) const;
    // Reads what is left of a pipe into a new temporary file (in TMPDIR, or
    // /tmp, removed once it is open; on Windows in the temporary folder,
    // deleted when closed: cli/file_util.h) and reads on from that file,
    // which is seekable: false with a message when it cannot be written.
    bool Spool(std::string& error);
    // Makes the next piece start at offset (a seekable input).
    void StartAt(uint64_t offset);
    // Whether the windows of a mapped file are mapped whole, for a stream
    // whose every page is read (Sh: a header each 1,040 bytes), or page by
    // page as they are touched (TOLV and New are read at their headers, one
    // a frame): the first is cheaper for the one, the second for the other.
    void MapWhole(bool whole) { m_whole = whole; }

    // The next piece, valid until the next call; size 0 at the end, and
    // after a signal asked the run to end (common/interrupt.h). False with a
    // message for a read error.
    bool Next(const uint8_t*& data, size_t& size, std::string& error);

  private:
    class Mapper;
    void Unmap();

    std::string m_name;  // for messages
    int m_fd = -1;
    bool m_ownFd = false;
    uint8_t* m_buffer = nullptr;
    bool m_mapped = false;
    bool m_seekable = false;  // Windows: a regular file, read in pieces
    uint64_t m_size = 0, m_at = 0;
    void* m_map = nullptr;
    size_t m_mapLength = 0;
    std::unique_ptr<Mapper> m_mapper;  // once a second window is read
    bool m_whole = false;
};

}  // namespace qztools
