// qzpack's command line: its usage text, its options and their parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "cli/output_check.h"
#include "media/codecs.h"
#include "media/stream_format.h"
#include "pack/frame_time.h"

namespace qztools {

extern const char kPackUsage[];

struct PackOptions {
    std::optional<qzmedia::Format> format;
    std::string video, audio, both, output;
    std::optional<int> videoStream, audioStream;
    std::optional<qzmedia::VideoCodec> codec;
    std::optional<qzmedia::AudioCodec> audioCodec;
    std::optional<FrameRate> fps;
    std::optional<uint32_t> width, height;
    std::optional<uint32_t> videoCode, audioCode;
    size_t audioFrameBytes = 160;
    std::optional<uint32_t> sampleRate;
    bool allowTruncated = false;
    bool verbose = false;                    // -v: FFmpeg's own log lines too
    Overwrite overwrite = Overwrite::Ask;    // -y, -n
    bool stopAtFirstError = false;           // -xerror: a frame that cannot be packed ends the run
    std::optional<uint32_t> timeoutSeconds;  // --timeout: for network inputs
    StartTime start = {2000, 1, 1, 0, 0, 0};
};

enum class Parsed { Run, Help, Version, Error };

// Parses argv[1, argc); error says what was wrong for Parsed::Error.
Parsed ParsePackArgs(int argc, char** argv, PackOptions& options, std::string& error);

}  // namespace qztools
