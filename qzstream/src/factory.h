// Maps a stream type code to its coder.
#pragma once

#include <cstdint>
#include <memory>

#include "stream_coder.h"

namespace qz {

// Builds the coder for streamType, or returns null (allocating nothing) for an
// unsupported type. Throws std::bad_alloc when memory runs out; whatever was
// already allocated is released first.
std::unique_ptr<IStreamCoder> CreateStreamCoder(int32_t streamType);

}  // namespace qz
