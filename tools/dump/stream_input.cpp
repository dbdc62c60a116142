// qzdump's input in pieces: mapped windows or reads (stream_input.h).
#include "dump/stream_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/file_util.h"
#include "cli/interrupt.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace qztools {
namespace {

#if !defined(_WIN32)
// A mapped file that shrinks while it is read (truncated in place, as by a
// log rotation) makes the next touch of a vanished page raise SIGBUS. Say so
// and fail like any other read error instead of crashing; outputs still being
// written are left as their ".partial" files.
extern "C" void OnInputShrank(int) {
    static const char kMessage[] = "qzdump: the input file shrank while it was read\n";
    const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(kExitFailure);
}
#endif

constexpr size_t kPieceSize = 1 << 20;  // read from a pipe or standard input
// Mapped from a regular file at a time; two are mapped while the next one is
// made ready.
constexpr size_t kWindowSize = 8u << 20;
constexpr size_t kAlignment = 4096;  // a page

#if !defined(_WIN32)
// A window of the file mapped whole, or the errno of the failed mmap.
struct Window {
    void* map = MAP_FAILED;
    int error = 0;
};

Window MapWindow(int fd, uint64_t start, size_t length, bool whole) {
    // Mapped whole, for a stream that touches every page, a fault per few
    // pages costs more than the kernel's mapping them in one go; with the
    // pages in place, the reader's prefetching of the headers ahead works
    // too.
    int flags = MAP_PRIVATE;
#if defined(MAP_POPULATE)
    if (whole) {
        flags |= MAP_POPULATE;
    }
#else
    (void)whole;
#endif
    Window w;
    w.map = mmap(nullptr, length, PROT_READ, flags, fd, static_cast<off_t>(start));
    if (w.map == MAP_FAILED) {
        w.error = errno;
    } else {
        madvise(w.map, length, MADV_SEQUENTIAL);
    }
    return w;
}
#endif

}  // namespace

#if !defined(_WIN32)
// The thread that maps the next window while the current one is read, and
// unmaps the windows read. One window is asked for at a time.
class StreamInput::Mapper {
  public:
    Mapper() {
        // Signals go to the reading thread, as they did before this one.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        m_thread = std::thread([this] { Run(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~Mapper() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_wake.notify_all();
        }
        m_thread.join();
        if (m_asked && m_ready && m_result.map != MAP_FAILED) {
            munmap(m_result.map, m_length);
        }
    }
    Mapper(const Mapper&) = delete;
    Mapper& operator=(const Mapper&) = delete;

    // Maps [start, start + length) of fd ahead; what was asked before and
    // not taken is dropped.
    void Ask(int fd, uint64_t start, size_t length, bool whole) {
        Window dropped;
        size_t droppedLength = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [this] { return !m_asked || m_ready; });
            if (m_asked) {
                dropped = m_result;
                droppedLength = m_length;
            }
            m_asked = true;
            m_ready = false;
            m_fd = fd;
            m_start = start;
            m_length = length;
            m_whole = whole;
            m_wake.notify_all();
        }
        if (dropped.map != MAP_FAILED) {
            Release(dropped.map, droppedLength);
        }
    }
    // The window asked for, once it is mapped: false when another one (or
    // none) was asked for, which is then dropped.
    bool Take(int fd, uint64_t start, size_t length, Window& w) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_asked) {
            return false;
        }
        m_done.wait(lock, [this] { return m_ready; });
        m_asked = false;
        if (m_fd == fd && m_start == start && m_length == length) {
            w = m_result;
            return true;
        }
        if (m_result.map != MAP_FAILED) {
            m_unmap.emplace_back(m_result.map, m_length);
            m_wake.notify_all();
        }
        return false;
    }
    // Unmaps a window read, on the thread.
    void Release(void* map, size_t length) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_unmap.emplace_back(map, length);
        m_wake.notify_all();
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock,
                        [this] { return m_stop || !m_unmap.empty() || (m_asked && !m_ready); });
            // The windows read go first: fewer are mapped at once.
            if (!m_unmap.empty()) {
                std::vector<std::pair<void*, size_t>> unmap;
                unmap.swap(m_unmap);
                lock.unlock();
                for (const auto& [map, length] : unmap) {
                    munmap(map, length);
                }
                lock.lock();
            }
            if (m_asked && !m_ready) {
                const int fd = m_fd;
                const uint64_t start = m_start;
                const size_t length = m_length;
                const bool whole = m_whole;
                lock.unlock();
                const Window w = MapWindow(fd, start, length, whole);
                lock.lock();
                m_result = w;
                m_ready = true;
                m_done.notify_all();
            }
            if (m_stop && m_unmap.empty() && (!m_asked || m_ready)) {
                return;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;  // for the thread: work or the end
    std::condition_variable m_done;  // for the reader: the window is mapped
    bool m_stop = false;
    bool m_asked = false, m_ready = false;
    int m_fd = -1;
    uint64_t m_start = 0;
    size_t m_length = 0;
    bool m_whole = false;
    Window m_result;
    std::vector<std::pair<void*, size_t>> m_unmap;
    std::thread m_thread;
};
#else
class StreamInput::Mapper {};  // Windows reads its pieces
#endif

StreamInput::StreamInput() = default;

StreamInput::~StreamInput() {
    Unmap();
#if !defined(_WIN32)
    m_mapper.reset();  // its last windows unmapped, before the file is closed
#endif
#if defined(_WIN32)
    std::free(m_buffer);
#else
    free(m_buffer);
#endif
    if (m_ownFd) {
#if defined(_WIN32)
        _close(m_fd);
#else
        close(m_fd);
#endif
    }
}

bool StreamInput::Open(const std::string& path, std::string& error) {
    m_name = path == "-" ? "standard input" : path;
    if (path == "-") {
        m_fd = 0;
#if defined(_WIN32)
        _setmode(0, _O_BINARY);
#endif
    } else {
#if defined(_WIN32)
        m_fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
        if (m_fd < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        m_ownFd = true;
    }
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(m_fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) {
        m_seekable = true;
        m_size = static_cast<uint64_t>(st.st_size);
    }
#else
    struct stat st;
    if (fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Standard input redirected from a file is read from where it stands.
        const off_t at = lseek(m_fd, 0, SEEK_CUR);
        m_mapped = at >= 0 && at <= st.st_size;
        m_at = m_mapped ? static_cast<uint64_t>(at) : 0;
        m_size = static_cast<uint64_t>(st.st_size);
        struct sigaction action = {};
        action.sa_handler = OnInputShrank;
        sigaction(SIGBUS, &action, nullptr);
    }
#endif
#if defined(F_SETPIPE_SZ)
    // A pipe as large as the buffer lets the writer run ahead a whole piece,
    // so each read takes 1 MiB instead of 64 KiB. Refused beyond the user's
    // limit (/proc/sys/fs/pipe-max-size), which changes nothing.
    if (!m_mapped && fcntl(m_fd, F_GETPIPE_SZ) > 0) {
        fcntl(m_fd, F_SETPIPE_SZ, static_cast<int>(kPieceSize));
    }
#endif
    if (!m_mapped) {
#if defined(_WIN32)
        m_buffer = static_cast<uint8_t*>(std::malloc(kPieceSize));
#else
        void* buffer = nullptr;
        m_buffer = posix_memalign(&buffer, kAlignment, kPieceSize) == 0
                       ? static_cast<uint8_t*>(buffer)
                       : nullptr;
#endif
        if (m_buffer == nullptr) {
            error = "out of memory for the read buffer";
            return false;
        }
    }
    return true;
}

bool StreamInput::Next(const uint8_t*& data, size_t& size, std::string& error) {
    Unmap();
    data = nullptr;
    size = 0;
    if (Interrupted()) {
        return true;
    }
    if (!m_mapped) {
        for (;;) {
#if defined(_WIN32)
            const int n = _read(m_fd, m_buffer, static_cast<unsigned>(kPieceSize));
#else
            const ssize_t n = read(m_fd, m_buffer, kPieceSize);
#endif
            if (n >= 0) {
                size = static_cast<size_t>(n);
                data = m_buffer;
                return true;
            }
            if (errno != EINTR) {
                error = m_name + ": " + std::strerror(errno);
                return false;
            }
            if (Interrupted()) {
                return true;
            }
        }
    }
#if !defined(_WIN32)
    if (m_at >= m_size) {
        return true;
    }
    // A window starts on a page; the first may begin inside one (standard
    // input left part-way through its file).
    const uint64_t start = m_at - m_at % kAlignment;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kWindowSize, m_size - start));
    Window w;
    if (!m_mapper || !m_mapper->Take(m_fd, start, length, w)) {
        w = MapWindow(m_fd, start, length, m_whole);
    }
    if (w.map == MAP_FAILED) {
        error = m_name + ": " + std::strerror(w.error);
        return false;
    }
    m_map = w.map;
    m_mapLength = length;
    data = static_cast<const uint8_t*>(w.map) + (m_at - start);
    size = static_cast<size_t>(start + length - m_at);
    m_at = start + length;
    // The next window is made ready while this one is read (a thread only
    // for a file of more than one).
    if (m_at < m_size) {
        if (!m_mapper) {
            m_mapper = std::make_unique<Mapper>();
        }
        m_mapper->Ask(m_fd, m_at,
                      static_cast<size_t>(std::min<uint64_t>(kWindowSize, m_size - m_at)), m_whole);
    }
#endif
    return true;
}

bool StreamInput::Spool(std::string& error) {
    const int fd = OpenScratchFile("qzdump", error);
    if (fd < 0) {
        // (Where it goes is the system's temporary folder: TMPDIR, or TMP
        // and TEMP on Windows.)
        error = "a pipe is sought through a temporary copy of " + m_name +
                ", which could not be made: " + error;
        return false;
    }
    const std::string copy = "the temporary copy of " + m_name + ": ";
    // The message is Next's, or the copy's with code.
    auto fail = [&](int code) {
        if (code != 0) {
            error = copy + std::strerror(code);
        }
#if defined(_WIN32)
        _close(fd);
#else
        close(fd);
#endif
        return false;
    };
    for (;;) {
        const uint8_t* data = nullptr;
        size_t n = 0;
        if (!Next(data, n, error)) {
            return fail(0);
        }
        if (n == 0) {
            break;
        }
        for (size_t done = 0; done < n;) {
#if defined(_WIN32)
            const int w = _write(fd, data + done, static_cast<unsigned>(n - done));
#else
            const ssize_t w = write(fd, data + done, n - done);
#endif
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return fail(w < 0 ? errno : ENOSPC);
            }
            done += static_cast<size_t>(w);
        }
    }
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || _lseeki64(fd, 0, SEEK_SET) != 0) {
        return fail(errno);
    }
    if (m_ownFd) {
        _close(m_fd);
    }
    // Read in pieces through the buffer, as a named file is.
    m_seekable = true;
#else
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return fail(errno);
    }
    if (m_ownFd) {
        close(m_fd);
    }
    free(m_buffer);
    m_buffer = nullptr;
    m_mapped = true;
#endif
    m_fd = fd;
    m_ownFd = true;
    m_at = 0;
    m_size = static_cast<uint64_t>(st.st_size);
    return true;
}

void StreamInput::StartAt(uint64_t offset) {
    m_at = offset < m_size ? offset : m_size;
#if defined(_WIN32)
    if (m_seekable) {
        _lseeki64(m_fd, static_cast<__int64>(m_at), SEEK_SET);
    }
#endif
}

bool StreamInput::ReadAt(uint64_t offset, void* buffer, size_t n, size_t& got) const {
    got = 0;
#if defined(_WIN32)
    // The pieces are read from the same descriptor: its position is kept.
    const __int64 keep = _lseeki64(m_fd, 0, SEEK_CUR);
    if (keep < 0 || _lseeki64(m_fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
        return false;
    }
    bool ok = true;
    while (got < n) {
        const size_t ask = n - got < (1u << 30) ? n - got : (1u << 30);
        const int r = _read(m_fd, static_cast<uint8_t*>(buffer) + got, static_cast<unsigned>(ask));
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<size_t>(r);
    }
    return _lseeki64(m_fd, keep, SEEK_SET) >= 0 && ok;
#else
    while (got < n) {
        const ssize_t r = pread(m_fd, static_cast<uint8_t*>(buffer) + got, n - got,
                                static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return false;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<size_t>(r);
    }
    return true;
#endif
}

void StreamInput::Unmap() {
#if !defined(_WIN32)
    if (m_map != nullptr) {
        if (m_mapper) {
            m_mapper->Release(m_map, m_mapLength);
        } else {
            munmap(m_map, m_mapLength);
        }
        m_map = nullptr;
    }
#endif
}

}  // namespace qztools
