// What the host tools share on their command lines: checked number parsing,
// the formats (common/stream_format.h) and the exit statuses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "media/stream_format.h"

namespace qztools {

// Exit statuses, the same in every tool. A missing or unreadable input file
// is a usage error: the command line named something that is not there.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,  // qzdump: a damaged stream; qzpack: reading or writing failed
    kExitUsage = 2,    // a bad command line, a missing input, an unsupported input
};

// A decimal number of digits only (no sign, no blanks, no suffix) that is at
// most max; nothing for anything else, including an overflow.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max);

// After text such as --help printed to standard output: kExitOk, or
// kExitFailure with "TOOL: standard output: cause" when it could not be written.
int FinishStandardOutput(const char* tool);
// A frame rate: whole (25) or a ratio of whole numbers (30000/1001).
struct FrameRate {
    uint32_t num = 25, den = 1;
};

// A rate of digits, or digits/digits, that is above 0 and at most max frames
// per second; nothing for anything else.
std::optional<FrameRate> ParseFrameRate(std::string_view text, uint32_t max);

// Whether a stream goes to a terminal (where a progress line belongs).
bool IsTerminal(std::FILE* stream);

// Called first in main: opens /dev/null on each of descriptors 0, 1 and 2
// that is closed, so that no input or output the run opens takes its place
// (a socket on descriptor 1 would get standard output's bytes). Standard
// input is opened write-only and the others read-only, so that using a
// closed one is still an error (EBADF) rather than silently nothing.
void KeepStandardDescriptors();

// Whether a tool's input or output names a network stream (PROTOCOL://...)
// rather than a file; those are read and written through FFmpeg's libraries
// (av/network_io.h).
bool IsNetworkUrl(const std::string& name);

// How both tools say that a network input sent nothing for --timeout
// seconds: "nothing arrived for N s (--timeout)".
std::string NothingArrived(uint32_t seconds);

}  // namespace qztools
