// Whole-file reading and all-or-nothing writing for the host tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qztools {

// Reads a whole file; returns false with a message in error.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);

// An output a tool writes in pieces. "-" is standard output. A path that
// exists and is not a regular file (a FIFO, a character device, or a symlink
// to one) is written through, never replaced. A regular file is written to
// "<path>.partial", renamed over path only when everything was written and
// closed, so a failed run never leaves a file that looks complete; a symlink
// to a regular file keeps the link and replaces its target that way.
class OutputFile {
  public:
    explicit OutputFile(std::string path);
    ~OutputFile();  // removes the partial file unless Commit succeeded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open(std::string& error);
    bool Write(const uint8_t* data, size_t size, std::string& error);
    // Moves the write position (SEEK_SET, SEEK_CUR, SEEK_END); only for an
    // output that does not write through. Returns the new position, or -1.
    int64_t Seek(int64_t offset, int whence);
    bool Commit(std::string& error);

    // True when the bytes go straight to their destination (standard output,
    // a FIFO, a device): a failure may leave part of the output there.
    bool WritesThrough() const { return m_through; }

  private:
    std::string m_path;     // as given
    std::string m_target;   // the file to create or write: the link's target for a symlink
    std::string m_partial;  // empty when writing through
    std::FILE* m_file = nullptr;
    bool m_through = false;
    bool m_stdout = false;
    bool m_committed = false;
};

}  // namespace qztools
