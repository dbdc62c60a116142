// Whether a frame's parameter sets are fit to become a container's codec
// configuration: they fit its record and libavcodec's decoder opens on them.
#pragma once

#include <cstdint>
#include <vector>

#include "media/codecs.h"

namespace qztools {

// Whether parameter sets as qzmedia::ParameterSets gives them are there, fit
// the codec configuration record the Matroska and MP4 muxers write
// (qzmedia::FitsConfiguration) and all parse (libavcodec's decoder opened on
// them, failing on any error in them).
bool ParameterSetsParse(qzmedia::VideoCodec codec, const std::vector<uint8_t>& sets);

// The same sets as libavcodec's bitstream reader parses them and writes them
// again (the h264_metadata or hevc_metadata filter, which changes nothing
// else): bytes after a set's RBSP trailing bits, which decoders pass over,
// are gone. Empty when they do not parse.
std::vector<uint8_t> RewrittenParameterSets(qzmedia::VideoCodec codec,
                                            const std::vector<uint8_t>& sets);

}  // namespace qztools
