// Whole-file reading and all-or-nothing writing for the host tools, and how
// an output name resolves to what is written (a descriptor or a file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qztools {

// Reads a whole file; returns false with a message in error.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);

// What an output name stands for once its links are followed: an open
// descriptor ("-", /dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one
// of them), or a file path with no link left in its last component.
struct ResolvedOutput {
    int descriptor = -1;    // >= 0: written in place through this descriptor
    std::string target;     // otherwise: the file to write or replace
    bool dangling = false;  // the name is a link to nothing (target is what it names)
};
// False with a message for a link loop or an unreadable link.
bool ResolveOutput(const std::string& path, ResolvedOutput& out, std::string& error);

// A new, empty temporary file open for reading and writing, which no other
// name reaches and which goes when its descriptor is closed or the process
// ends: in TMPDIR (or /tmp), removed as soon as it is open; on Windows in the
// folder GetTempPath names, deleted when closed. name_start begins its name.
// Returns the descriptor (the caller closes it), or -1 with a message.
int OpenScratchFile(const char* name_start, std::string& error);

#if !defined(_WIN32)
// For tests: the temporary names from here on follow from seed (not 0), so
// that a test can plant something at the very name a temporary will take.
void SeedTemporaryNames(uint64_t seed);
#endif

// An output a tool writes in pieces. A descriptor, and a path that exists and
// is not a regular file (a FIFO, a device, a link to one), are written in
// place with the descriptor's own open mode (an appended-to file stays
// appended to). Anything else is written to a new temporary file created
// exclusively beside the target (never through a link or a file planted
// there), then renamed over the target only when everything was written and
// closed, so a failed run never leaves a file that looks complete; the file
// and its folder are flushed to the disk around the rename, so that after a
// crash the name holds either the old file or the whole new one. The new
// file gets the mode a new file gets (the umask), or the replaced file's; a
// link to a regular file keeps the link and replaces its target; a link to
// nothing is itself replaced (the tools' -y), nothing is created where it
// points. While the temporary exists, a signal that ends the process
// removes it (cli/interrupt.h).
class OutputFile {
  public:
    explicit OutputFile(std::string path);
    ~OutputFile();  // removes the temporary file unless Commit succeeded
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
    std::string m_target;   // the file to replace: the link's target for a link
    std::string m_partial;  // empty when writing through
    std::FILE* m_file = nullptr;
    bool m_through = false;
    bool m_committed = false;
    int m_registered = -1;  // the temporary's slot for the signal handlers
};

}  // namespace qztools
