// qzdump's payload outputs (payload_out.h).
#include "dump/payload_out.h"

#include <cstdio>

namespace qztools {

// Writes one optional output: Open creates the file, the writes add to it and Commit completes it.
// The first failure sticks, so later writes are skipped and Commit reports it.
bool PayloadOut::Open(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    file = std::make_unique<OutputFile>(path);
    failed = !file->Open(error);
    return !failed;
}

void PayloadOut::Write(const QZR_Packet& p) {
    WriteBytes(p.payload, p.payloadSize);
}

void PayloadOut::WriteBytes(const uint8_t* data, size_t size) {
    if (file && !failed && !file->Write(data, size, error)) {
        failed = true;
    }
}

bool PayloadOut::Commit() {
    // Without a file nothing can fail, so this returns true.
    if (file && !failed && !file->Commit(error)) {
        failed = true;
    }
    if (failed) {
        std::fprintf(stderr, "qzdump: %s\n", error.c_str());
    }
    return !failed;
}

}  // namespace qztools
