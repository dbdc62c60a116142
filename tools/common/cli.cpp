// Command-line numbers and terminals (cli.h).
#include "common/cli.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qztools {

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so value * 10 + digit can neither pass max nor wrap: with max
        // 255 and value 25, digit 5 goes through (25 <= 25) and digit 6 is refused (25 > 24).
        if (digit > max || value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

int FinishStandardOutput(const char* tool) {
    // Cleared so that no stale error is named: the stream may hold a failure from an earlier write
    // while this flush succeeds, and EIO then stands in.
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return kExitOk;
    }
    std::fprintf(stderr, "%s: standard output: %s\n", tool,
                 std::strerror(errno != 0 ? errno : EIO));
    return kExitFailure;
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace qztools
