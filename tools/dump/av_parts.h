// qzdump's parts that need FFmpeg's libraries, the remux and the network
// input, live in a module of their own (qzdump-av.so, beside the libraries)
// that qzdump loads on the first job that needs one of them. Listing,
// validating and writing payloads out then start without loading FFmpeg's
// libraries and the hundred and more shared objects they bring, and a
// qzdump without FFmpeg (a Windows build, a system without the libraries)
// does everything else. This header is the whole interface between the two;
// both are built from the same tree, and kAvPartsVersion refuses a module
// from another build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/interrupt.h"
#include "dump/remux.h"

namespace qztools {

// A network stream read through libavformat (av/network_io.h).
class NetworkSource {
  public:
    virtual ~NetworkSource() = default;
    // timeoutSeconds: 0 waits for ever; else a read that waits this long
    // ends the input. False with a message in error.
    virtual bool Open(uint32_t timeoutSeconds, std::string& error) = 0;
    // What arrived next, valid until the next call (size 0 at the end, after
    // the timeout or a signal); false on a read error, with its text.
    virtual bool Next(const uint8_t*& data, size_t& size, std::string& error) = 0;
    // Whether the input ended by the timeout (also when Open failed by it).
    virtual bool TimedOut() const = 0;
};

struct AvParts {
    uint32_t version;  // kAvPartsVersion of the module's build
    // Hands the module qzdump's signal state and its list of temporaries
    // (cli/interrupt.h), called once on loading, before anything else.
    void (*useProcessSignals)(const ProcessSignals& tool);
    // "libavformat A.B.C, libavcodec ..., libavutil ...": the versions running.
    std::string (*libraryVersions)();
    // FFmpeg's own log lines, for -v only.
    void (*showLibraryLog)(bool verbose);
    // As OpenRemuxer (dump/remux.h).
    std::unique_ptr<Remuxer> (*openRemuxer)(const RemuxOptions& options, std::string& error);
    // The stream at url, not yet opened; interrupted is qzdump's
    // cli/interrupt.h Interrupted, which ends every wait (the module has
    // its own copy of that state, which no signal sets).
    std::unique_ptr<NetworkSource> (*networkInput)(const std::string& url, bool (*interrupted)());
};

constexpr uint32_t kAvPartsVersion = 2;

// The module's one export: its parts, never null.
constexpr char kAvPartsFunction[] = "qzdump_av_parts";
using AvPartsFunction = const AvParts* (*)();

// qzdump's side: the parts, loaded on the first call (with FFmpeg's
// libraries); null when they cannot be, with why in error, on every call.
const AvParts* LoadAvParts(std::string& error);

}  // namespace qztools
