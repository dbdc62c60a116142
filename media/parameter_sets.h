// Annex B video's parameter sets and codec: which codec a stream is, from its
// first NAL unit, and the parameter sets of a frame, which become a
// container's codec configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "media/codecs.h"

namespace qzmedia {

// H.264 or H.265 from the first NAL unit's header, or nothing.
std::optional<VideoCodec> ProbeVideo(const uint8_t* p, size_t n);

// The parameter sets of an Annex B frame (H.264 SPS and PPS, H.265 VPS, SPS
// and PPS), each behind a 4-byte start code: only those in units that a
// decoder reads (the forbidden bit clear; H.265 base layer, temporal id set),
// so that a check of the sets sees all of them.
std::vector<uint8_t> ParameterSets(VideoCodec codec, const uint8_t* p, size_t n);

// Whether sets as ParameterSets gives them fit the codec configuration record
// the Matroska and MP4 muxers write: no more of a kind than it counts, each
// shorter than 64 KiB, and at least one.
bool FitsConfiguration(VideoCodec codec, const std::vector<uint8_t>& sets);

// Whether Annex B bytes hold a coded slice, and so a picture.
bool HoldsSlice(VideoCodec codec, const uint8_t* p, size_t n);

}  // namespace qzmedia
