// qzdump's payload outputs (--video-out, --audio-out) and its clip (--cut):
// the bytes written as the packets come, committed only when all went well.
#pragma once

#include <memory>
#include <string>

#include "cli/file_util.h"
#include "qzread.h"

namespace qztools {

struct PayloadOut {
    std::unique_ptr<OutputFile> file;  // none when the option was not given
    bool failed = false;
    std::string error;

    // Opens path unless it is empty; false with a message in error.
    bool Open(const std::string& path);
    void Write(const QZR_Packet& p);
    void WriteBytes(const uint8_t* data, size_t size);
    // Completes the output; false (with the message printed) when any write failed.
    bool Commit();
};

}  // namespace qztools
