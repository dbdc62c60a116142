// qzdump's command line: its usage text, its options and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "cli/output_check.h"
#include "dump/time_range.h"
#include "qzread.h"

namespace qztools {

extern const char kDumpUsage[];

struct DumpOptions {
    std::string input;
    int format = QZR_FORMAT_AUTO;
    bool json = false;
    uint64_t head = UINT64_MAX;
    std::string videoOut;
    std::string audioOut;
    std::string remux;
    std::string remuxFormat;
    std::optional<FrameRate> fps;
    // -ss, -to, -t: the range of the stream listed and written; --cut: the
    // range written as a stream of its format.
    std::optional<TimeArg> start, to, duration;
    std::string cut;
    uint32_t timeoutSeconds = 0;           // --timeout, for a network input; 0: none
    Overwrite overwrite = Overwrite::Ask;  // -y, -n
    bool verbose = false;                  // -v: FFmpeg's own log lines too
    bool help = false, version = false;    // --help, --version: nothing else is done
};

// Parses argv[1, argc); false with a message in error for a bad command line.
bool ParseDumpArgs(int argc, char** argv, DumpOptions& options, std::string& error);

}  // namespace qztools
