// Command-line numbers and terminals (cli.h).
#include "cli/cli.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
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
        // Tests before multiplying, so value never exceeds max or wraps; digit > max comes first
        // because max - digit would wrap. With max 255, "256" reaches value 25 and digit 6: 25 >
        // 249 / 10 = 24, refused; for "255", 25 > 250 / 10 = 25 is false, accepted.
        if (digit > max || value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

int FinishStandardOutput(const char* tool) {
    // The stream's error flag may come from an earlier write while this flush succeeds; errno then
    // stays 0 and the message falls back to EIO.
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return kExitOk;
    }
    std::fprintf(stderr, "%s: standard output: %s\n", tool,
                 std::strerror(errno != 0 ? errno : EIO));
    return kExitFailure;
}

std::optional<FrameRate> ParseFrameRate(std::string_view text, uint32_t max) {
    const size_t slash = text.find('/');
    // Each part fits the ints libavutil keeps rates in.
    const std::optional<uint64_t> num = ParseUnsigned(text.substr(0, slash), 0x7FFFFFFF);
    // Without a slash the denominator is 1; "25/" has an empty one, which ParseUnsigned refuses.
    const std::optional<uint64_t> den =
        slash == std::string_view::npos ? 1 : ParseUnsigned(text.substr(slash + 1), 0x7FFFFFFF);
    // Compares by multiplying, so no fraction is rounded: with max 30, 30000/1001 passes as 30000
    // <= 30030. The product of a 32-bit and a 31-bit number fits 64 bits.
    if (!num || !den || *num == 0 || *den == 0 || *num > uint64_t{max} * *den) {
        return std::nullopt;
    }
    return FrameRate{static_cast<uint32_t>(*num), static_cast<uint32_t>(*den)};
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void KeepStandardDescriptors() {
#if !defined(_WIN32)
    // Going upwards matters: once fd is reached, all lower descriptors are open.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open() returns the lowest free descriptor: this one.
        const int opened = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (opened != fd) {
            _exit(kExitFailure);  // no /dev/null: nothing safe to write to or say
        }
    }
#endif
}

bool IsNetworkUrl(const std::string& name) {
    const size_t colon = name.find("://");
    return colon != std::string::npos && colon > 0 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") >= colon;
}

std::string NothingArrived(uint32_t seconds) {
    return "nothing arrived for " + std::to_string(seconds) + " s (--timeout)";
}

}  // namespace qztools
