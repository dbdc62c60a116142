// All-or-nothing output files on Windows (file_util.h; file_util.cpp is the
// POSIX side). "-" is standard output, written through in binary mode; a
// name that is a device (NUL, CON) or a pipe is written through too; anything
// else goes to a temporary created exclusively beside the target (CREATE_NEW:
// never a file or link planted under its name), flushed to the disk, then
// moved over the target in one step (MoveFileEx, replacing it) only when
// everything was written.
#include "cli/file_util.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "cli/temporary_name.h"

namespace qztools {
namespace {

// A Windows error's own text, without its line end.
std::string WindowsError(DWORD code) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) {
        --n;
    }
    return n > 0 ? std::string(text, n) : "Windows error " + std::to_string(code);
}

// Splitmix64: temporary names hard to guess; CREATE_NEW keeps them safe anyway.
uint64_t NextRandom() {
    static uint64_t state = 0;
    if (state == 0) {
        LARGE_INTEGER now = {};
        QueryPerformanceCounter(&now);
        state = static_cast<uint64_t>(now.QuadPart) ^
                (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^ GetTickCount64();
    }
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Creates "<target>.XXXXXX.partial" (the target's name shortened so that the
// name always fits) only where no file or link of that name exists.
HANDLE CreateTemporary(const std::string& target, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(target, "\\/:", NextRandom());
        const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// A device or a pipe the name already stands for, opened to be written
// through; null for a file on a disk and for a name that is not there.
HANDLE OpenUnlessDiskFile(const std::string& path) {
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE probe = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShare, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const bool onDisk = GetFileType(probe) == FILE_TYPE_DISK;
    CloseHandle(probe);
    if (onDisk) {
        return nullptr;
    }
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING, 0, nullptr);
    return file != INVALID_HANDLE_VALUE ? file : nullptr;
}

}  // namespace

int OpenScratchFile(const char* nameStart, std::string& error) {
    char dir[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > MAX_PATH) {
        error = std::string("the temporary folder: ") + WindowsError(GetLastError());
        return -1;
    }
    // Created only where no file of its name is, and deleted by the system
    // when its last handle closes, also when the process is killed.
    std::string name;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        name = TemporaryName(std::string(dir) + nameStart, "\\/:", NextRandom());
        file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = name + ": " + WindowsError(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        error = name + ": " + std::strerror(errno);
        CloseHandle(file);
    }
    return fd;
}

bool ResolveOutput(const std::string& path, ResolvedOutput& out, std::string&) {
    out = ResolvedOutput{};
    if (path == "-") {
        out.descriptor = 1;
    } else {
        out.target = path;
    }
    return true;
}

OutputFile::OutputFile(std::string path) : m_path(std::move(path)), m_target(m_path) {}

OutputFile::~OutputFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
    if (!m_committed && !m_partial.empty()) {
        DeleteFileA(m_partial.c_str());
    }
}

bool OutputFile::Open(std::string& error) {
    if (m_path == "-") {
        _setmode(_fileno(stdout), _O_BINARY);
        m_through = true;
        const int fd = _dup(1);
        m_file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        if (m_file == nullptr) {
            error = m_path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    HANDLE file = OpenUnlessDiskFile(m_path);
    m_through = file != nullptr;
    if (!m_through) {
        file = CreateTemporary(m_target, m_partial);
        if (file == INVALID_HANDLE_VALUE) {
            error = m_path + ": " + WindowsError(GetLastError());
            m_partial.clear();
            return false;
        }
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    m_file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (m_file == nullptr) {
        error = m_path + ": " + std::strerror(errno);
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(file);
        }
        return false;
    }
    return true;
}

bool OutputFile::Write(const uint8_t* data, size_t size, std::string& error) {
    if (size != 0 && std::fwrite(data, 1, size, m_file) != size) {
        error = m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
    if (m_through || m_file == nullptr) {
        return -1;
    }
    if (_fseeki64(m_file, offset, whence) != 0) {
        return -1;
    }
    return _ftelli64(m_file);
}

bool OutputFile::Commit(std::string& error) {
    std::FILE* f = m_file;
    m_file = nullptr;
    if (std::fflush(f) != 0) {
        error = m_path + ": " + std::strerror(errno);
        std::fclose(f);
        return false;
    }
    // The bytes are on the disk before the file takes the target's name, so
    // that a crash leaves the old file or the whole new one.
    if (!m_through && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) == 0) {
        error = m_path + ": " + WindowsError(GetLastError());
        std::fclose(f);
        return false;
    }
    if (std::fclose(f) != 0) {
        error = m_path + ": " + std::strerror(errno);
        return false;
    }
    if (m_through) {
        m_committed = true;
        return true;
    }
    if (MoveFileExA(m_partial.c_str(), m_target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        error = m_path + ": " + WindowsError(GetLastError());
        return false;
    }
    m_committed = true;
    return true;
}

}  // namespace qztools
