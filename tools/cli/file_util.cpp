// All-or-nothing output files and output names resolved (file_util.h).
#include "cli/file_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/interrupt.h"
#include "cli/temporary_name.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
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
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": read error";
        return false;
    }
    return true;
}

// The rest is the POSIX side; file_util_windows.cpp is the Windows one.
#if !defined(_WIN32)

namespace {

// The descriptor a path names when its folder is this process's descriptor
// folder (/proc/PID/fd, which /dev/fd and /proc/self/fd lead to).
int DescriptorNamed(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return -1;
    }
    const std::optional<uint64_t> fd = ParseUnsigned(path.substr(slash + 1), 1u << 30);
    if (!fd) {
        return -1;
    }
    char* dir = realpath(path.substr(0, slash == 0 ? 1 : slash).c_str(), nullptr);
    if (dir == nullptr) {
        return -1;
    }
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    const std::string resolved = dir;
    std::free(dir);
    const bool ours = resolved.compare(0, own.size(), own) == 0 && resolved.size() >= 3 &&
                      resolved.compare(resolved.size() - 3, 3, "/fd") == 0;
    return ours ? static_cast<int>(*fd) : -1;
}

// Splitmix64: temporary names hard to guess; O_EXCL keeps them safe anyway.
uint64_t g_randomState = 0;  // 0: seeded from the clock and the process at first use
uint64_t NextRandom() {
    uint64_t& state = g_randomState;
    if (state == 0) {
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                (static_cast<uint64_t>(getpid()) << 40);
    }
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Flushes a folder's entries (a rename in it) to the disk.
bool SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Some file systems cannot sync a folder; the rename stands even so.
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return ok;
}

// Creates "<target>.XXXXXX.partial" (the target's name shortened so that the
// name always fits) exclusively, never through a link; the mode is what the
// umask gives a new file. Returns the descriptor, or -1 with errno set.
int CreateTemporary(const std::string& target, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(target, "/", NextRandom());
        const int fd = open(name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void SeedTemporaryNames(uint64_t seed) {
    g_randomState = seed;
}

bool ResolveOutput(const std::string& path, ResolvedOutput& out, std::string& error) {
    out = ResolvedOutput{};
    if (path == "-") {
        out.descriptor = 1;
        return true;
    }
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        out.descriptor = DescriptorNamed(at);
        struct stat st;
        const bool missing = out.descriptor < 0 && lstat(at.c_str(), &st) != 0;
        if (out.descriptor >= 0 || missing || !S_ISLNK(st.st_mode)) {
            out.target = at;
            out.dangling = missing && hop > 0 && errno == ENOENT;
            return true;
        }
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) {
            error = path + ": cannot read the link " + at + ": " +
                    std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        std::string next(link.data(), static_cast<size_t>(n));
        const size_t slash = at.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) {
            next = at.substr(0, slash + 1) + next;
        }
        at = next;
    }
    error = path + ": " + std::strerror(ELOOP);
    return false;
}

OutputFile::OutputFile(std::string path) : m_path(std::move(path)), m_target(m_path) {}

OutputFile::~OutputFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
    if (!m_committed && !m_partial.empty()) {
        std::remove(m_partial.c_str());
    }
    ForgetTemporary(m_registered);
}

bool OutputFile::Open(std::string& error) {
    ResolvedOutput resolved;
    if (!ResolveOutput(m_path, resolved, error)) {
        return false;
    }
    int fd = -1;
    struct stat st;
    if (resolved.descriptor >= 0) {
        // A duplicate shares the descriptor's open file: its offset, O_APPEND.
        fd = fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 3);
        m_through = true;
    } else {
        // A link to nothing is replaced, not written through (CheckOutputs
        // refuses it without -y).
        m_target = resolved.dangling ? m_path : resolved.target;
        const bool exists = !resolved.dangling && stat(m_target.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            fd = open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            m_through = true;
        } else {
            fd = CreateTemporary(m_target, m_partial);
            if (fd < 0) {
                m_partial.clear();
            } else {
                m_registered = RegisterTemporary(m_partial.c_str());
            }
            if (fd >= 0 && exists && fchmod(fd, st.st_mode & 01777) != 0) {
                error = m_path + ": cannot keep its mode: " + std::strerror(errno);
                close(fd);
                return false;
            }
        }
    }
    if (fd >= 0) {
        // A descriptor open only for reading (a closed standard output is
        // /dev/null so) is opened as it is: the first write fails (EBADF).
        const bool readOnly = m_through && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
        m_file = fdopen(fd, readOnly ? "r" : "w");
        if (m_file == nullptr) {
            close(fd);
        }
    }
    if (m_file == nullptr) {
        error = m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::Write(const uint8_t* data, size_t size, std::string& error) {
    if (size != 0 && std::fwrite(data, 1, size, m_file) != size) {
        error = (m_path == "-" ? "standard output" : m_path) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
    if (m_through || m_file == nullptr) {
        return -1;
    }
    if (fseeko(m_file, static_cast<off_t>(offset), whence) != 0) {
        return -1;
    }
    return static_cast<int64_t>(ftello(m_file));
}

bool OutputFile::Commit(std::string& error) {
    std::FILE* f = m_file;
    m_file = nullptr;
#if !defined(_WIN32)
    // The bytes on the disk before the name points at them.
    if (!m_through && (std::fflush(f) != 0 || fsync(fileno(f)) != 0)) {
        error = m_path + ": " + std::strerror(errno);
        std::fclose(f);
        return false;
    }
#endif
    if (std::fclose(f) != 0) {
        error = m_path + ": " + std::strerror(errno);
        return false;
    }
    if (m_through) {
        m_committed = true;
        return true;
    }
    if (std::rename(m_partial.c_str(), m_target.c_str()) != 0) {
        error = m_path + ": " + std::strerror(errno);
        return false;
    }
    m_committed = true;
    ForgetTemporary(m_registered);
    m_registered = -1;
#if !defined(_WIN32)
    // The rename itself on the disk: until then a crash may undo it.
    if (!SyncFolderOf(m_target)) {
        error = m_path + ": cannot flush its folder to the disk: " + std::strerror(errno);
        return false;
    }
#endif
    return true;
}

int OpenScratchFile(const char* nameStart, std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/" + nameStart + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    unlink(path.c_str());  // gone with the descriptor, whatever happens
    return fd;
}

#endif  // !_WIN32

}  // namespace qztools
