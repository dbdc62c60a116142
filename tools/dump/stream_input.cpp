// qzdump's input in pieces: mapped windows or reads (stream_input.h).
#include "dump/stream_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/cli.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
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

constexpr size_t kPieceSize = 1 << 20;     // read from a pipe or standard input
constexpr size_t kWindowSize = 16u << 20;  // mapped from a regular file at a time

}  // namespace

StreamInput::~StreamInput() {
    Unmap();
    if (m_file != nullptr && m_file != stdin) {
        std::fclose(m_file);
    }
}

bool StreamInput::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        m_file = stdin;
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        m_file = std::fopen(path.c_str(), "rb");
        if (m_file == nullptr) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
    }
#if !defined(_WIN32)
    struct stat st;
    if (m_file != stdin && fstat(fileno(m_file), &st) == 0 && S_ISREG(st.st_mode)) {
        m_mapped = true;
        m_size = static_cast<uint64_t>(st.st_size);
        struct sigaction action = {};
        action.sa_handler = OnInputShrank;
        sigaction(SIGBUS, &action, nullptr);
    }
#endif
    if (!m_mapped) {
        m_buffer.resize(kPieceSize);
    }
    return true;
}

bool StreamInput::Next(const uint8_t*& data, size_t& size) {
    Unmap();
    if (!m_mapped) {
        size = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
        data = m_buffer.data();
        return size != 0 || std::ferror(m_file) == 0;
    }
#if !defined(_WIN32)
    size = m_at >= m_size ? 0 : static_cast<size_t>(std::min<uint64_t>(kWindowSize, m_size - m_at));
    data = nullptr;
    if (size == 0) {
        return true;
    }
    void* map =
        mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(m_file), static_cast<off_t>(m_at));
    if (map == MAP_FAILED) {
        return false;
    }
    madvise(map, size, MADV_SEQUENTIAL);
    m_map = map;
    m_mapLength = size;
    m_at += size;
    data = static_cast<const uint8_t*>(map);
#endif
    return true;
}

void StreamInput::Unmap() {
#if !defined(_WIN32)
    if (m_map != nullptr) {
        munmap(m_map, m_mapLength);
        m_map = nullptr;
    }
#endif
}

}  // namespace qztools
