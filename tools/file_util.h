// Whole-file reading and all-or-nothing writing for the host tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qztools {

// Reads a whole file; returns false with a message in error.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);

// Writes to "<path>.partial" and renames it over path only when everything
// was written and closed, so a failed run never leaves a file that looks
// complete. Nothing stays behind on failure.
class AtomicFile {
  public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();  // removes the partial file unless Commit succeeded
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Open(std::string& error);
    bool Write(const uint8_t* data, size_t size, std::string& error);
    bool Commit(std::string& error);

  private:
    std::string m_path;
    std::string m_partial;
    std::FILE* m_file = nullptr;
    bool m_committed = false;
};

}  // namespace qztools
