// All-or-nothing output files (file_util.h).
#include "common/file_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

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
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // After an error, out holds what was read before it.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": read error";
        return false;
    }
    return true;
}

OutputFile::OutputFile(std::string path) : m_path(std::move(path)), m_target(m_path) {}

OutputFile::~OutputFile() {
    if (m_file != nullptr && !m_stdout) {
        std::fclose(m_file);
    }
    // Reached after a failed write or rename, or when Commit was not called. m_partial is empty
    // when writing through, so a device or FIFO is not removed.
    if (!m_committed && !m_partial.empty()) {
        std::remove(m_partial.c_str());
    }
}

bool OutputFile::Open(std::string& error) {
    if (m_path == "-") {
        m_stdout = m_through = true;
        m_file = stdout;
        return true;
    }
#if !defined(_WIN32)
    struct stat st;
    // lstat looks at the link itself, where stat would already report what it points to.
    if (lstat(m_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Follow the link so that renaming never replaces the link itself.
        char* resolved = realpath(m_path.c_str(), nullptr);
        if (resolved != nullptr) {
            m_target = resolved;
            std::free(resolved);
        } else {
            m_through = true;  // a dangling link: writing creates its target
        }
    }
    // Asked of the resolved target, so a symlink to a FIFO or device is caught here too. A path
    // that does not exist fails stat and gets a partial file.
    if (!m_through && stat(m_target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        m_through = true;
    }
#endif
    if (!m_through) {
        // In the target's own folder, so the rename in Commit does not have to cross file systems.
        m_partial = m_target + ".partial";
    }
    const std::string& open = m_through ? m_path : m_partial;
    m_file = std::fopen(open.c_str(), "wb");
    if (m_file == nullptr) {
        error = open + ": " + std::strerror(errno);
        // Nothing was opened, so the destructor must not remove whatever stands under that name.
        m_partial.clear();
        return false;
    }
    return true;
}

bool OutputFile::Write(const uint8_t* data, size_t size, std::string& error) {
    if (size != 0 && std::fwrite(data, 1, size, m_file) != size) {
        error = m_path + ": write error: " + std::strerror(errno);
        return false;
    }
    return true;
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
    if (m_through || m_file == nullptr) {
        return -1;
    }
#if defined(_WIN32)
    if (_fseeki64(m_file, offset, whence) != 0) {
        return -1;
    }
    return _ftelli64(m_file);
#else
    if (fseeko(m_file, static_cast<off_t>(offset), whence) != 0) {
        return -1;
    }
    return static_cast<int64_t>(ftello(m_file));
#endif
}

bool OutputFile::Commit(std::string& error) {
    std::FILE* f = m_file;
    // Given up before closing: fclose ends the stream even when it fails, and the destructor must
    // not close it again.
    m_file = nullptr;
    // Buffered bytes may reach the disk only now, so a full disk can show up here first; the
    // rename has to wait for this result.
    const bool closed = m_stdout ? std::fflush(f) == 0 : std::fclose(f) == 0;
    if (!closed) {
        error = m_path + ": write error: " + std::strerror(errno);
        return false;
    }
    if (m_through) {
        m_committed = true;
        return true;
    }
#if defined(_WIN32)
    // Windows cannot rename over an existing file.
    std::remove(m_target.c_str());
#endif
    // On failure m_committed stays false, and the destructor removes the partial file.
    if (std::rename(m_partial.c_str(), m_target.c_str()) != 0) {
        error = m_path + ": " + std::strerror(errno);
        return false;
    }
    m_committed = true;
    return true;
}

}  // namespace qztools
