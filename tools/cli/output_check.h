// The checks a tool makes on its outputs before it opens any: no output is
// one of its inputs, no two outputs are one file, and an existing file is
// replaced only when the command line or the user says so. Also whether an
// output goes where standard output goes, by whatever name.
#pragma once

#include <string>
#include <vector>

namespace qztools {

// -y, -n, or neither: then ask on a terminal and refuse anywhere else.
enum class Overwrite { Ask, Always, Never };

struct OutputRules {
    // Paths, "-" for standard input, file:// URLs (the file after "file:",
    // as libavformat opens it); other URLs are skipped.
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;  // the names as given; empty ones are skipped
    bool standardOutput = false;       // the tool also writes to standard output (a listing)
    Overwrite overwrite = Overwrite::Ask;
    const char* tool = "";  // the prompt's prefix
};

// False with a message (a usage error) when an output would destroy an
// input, share a file with another output, or replace a file (or a link to
// nothing) it may not.
bool CheckOutputs(const OutputRules& rules, std::string& error);

// Whether the output's bytes end up where standard output's go ("-",
// /dev/stdout, /dev/fd/1, or the very file or pipe standard output is).
bool IsStandardOutput(const std::string& output);

}  // namespace qztools
