// The decoder configuration records Matroska and MP4 carry for
// length-prefixed video: H.264's AVCDecoderConfigurationRecord (avcC) and
// H.265's HEVCDecoderConfigurationRecord (hvcC), built from the parameter
// sets of a key frame, with 4-byte NAL unit lengths. Their fields are the
// ones libavformat's muxers derive from the same sets, except that hvcC's
// min_spatial_segmentation_idc and parallelismType stay 0 ("unknown"):
// they come from the end of the SPS, which this reads no further than the
// bit depths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/codecs.h"

namespace qzmedia {

// The record for parameter sets in Annex B (media/parameter_sets.h gives them
// so), or nothing when a set the record needs is missing, unreadable or too
// large for it.
std::vector<uint8_t> ConfigRecord(VideoCodec codec, const uint8_t* sets, size_t n);

}  // namespace qzmedia
