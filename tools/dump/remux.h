// qzdump --remux: the packets' video and audio payloads into a container
// (Matroska, MP4, MPEG-TS, ...) through libavformat, without re-encoding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "qzread.h"

namespace qztools {

struct RemuxOptions {
    std::string output;            // a file, "-" for standard output
    std::string containerName;     // a libavformat muxer name; empty: from the extension
    std::optional<FrameRate> fps;  // overrides the rate the packets carry
    int streamFormat = 0;          // QZR_FORMAT_* of the input
    bool quiet = false;            // no messages about skipped packets
    // Where set, the container goes into this vector instead of output (for
    // tests and fuzzing); it is written as a seekable file would be.
    std::vector<uint8_t>* memory = nullptr;
};

class Remuxer {
  public:
    virtual ~Remuxer() = default;
    // The input's format (QZR_FORMAT_*), before the first packet.
    virtual void SetStreamFormat(int format) = 0;
    // Takes one valid packet; false when writing failed (see Error()).
    virtual bool Add(const QZR_Packet& packet) = 0;
    // A damaged stretch of the stream: what it held is skipped.
    virtual void Skipped(const QZR_Problem& problem) = 0;
    // Writes what is held back and the container's trailer.
    virtual bool Finish() = 0;
    virtual const std::string& Error() const = 0;
    // False when a part of the input could not go into the container (a
    // message said which): the run fails, though the container is written.
    virtual bool Complete() const = 0;
    // "N video frames, M audio frames" so far.
    virtual std::string Progress() const = 0;
};

// Checks the options and opens the output; nothing on error (with a message).
std::unique_ptr<Remuxer> OpenRemuxer(const RemuxOptions& options, std::string& error);

}  // namespace qztools
