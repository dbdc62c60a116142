/*
 * Loads a file whole into memory in blocks, and writes one under a temporary name that becomes the
 * real one at the end. A writer calls Open, then Write as often as needed, then Commit once. The
 * three share one FILE handle, and the destructor cleans up after a run that stopped or failed on
 * the way.
 */
#include "file_util.h"

#include <cerrno>
#include <cstring>

namespace qztools {

bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    // fread returns 0 at the end and on an error alike; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": read error";
        return false;
    }
    return true;
}

// m_partial is built from m_path because path has been moved from by then; this needs m_path
// declared first.
AtomicFile::AtomicFile(std::string path)
    : m_path(std::move(path)), m_partial(m_path + ".partial") {}

AtomicFile::~AtomicFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
    if (!m_committed) {
        std::remove(m_partial.c_str());
    }
}

bool AtomicFile::Open(std::string& error) {
    m_file = std::fopen(m_partial.c_str(), "wb");
    if (m_file == nullptr) {
        error = m_partial + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool AtomicFile::Write(const uint8_t* data, size_t size, std::string& error) {
    if (size != 0 && std::fwrite(data, 1, size, m_file) != size) {
        error = m_partial + ": write error";
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    std::FILE* f = m_file;
    // Cleared before closing, so the destructor does not close the handle again when a step below
    // fails.
    m_file = nullptr;
    // fclose writes out what is still buffered, so a full disk may show up only here.
    if (std::fclose(f) != 0) {
        error = m_partial + ": write error";
        return false;
    }
    // Windows cannot rename over an existing file.
    std::remove(m_path.c_str());
    if (std::rename(m_partial.c_str(), m_path.c_str()) != 0) {
        error = m_path + ": " + std::strerror(errno);
        return false;
    }
    m_committed = true;
    return true;
}

}  // namespace qztools
