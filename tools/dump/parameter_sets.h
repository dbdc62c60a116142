// Annex B video as qzdump --remux meets it: which codec a stream is, from its
// first NAL unit, and the parameter sets of a frame, which become the
// container's codec configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qztools {

// H.264 or H.265 from the first NAL unit's header, or AV_CODEC_ID_NONE.
AVCodecID ProbeVideo(const uint8_t* p, size_t n);

// The parameter sets of an Annex B frame (H.264 SPS and PPS, H.265 VPS, SPS
// and PPS), each behind a 4-byte start code: only those in units that
// libavcodec's decoder reads, so that ParameterSetsParse checks all of them.
std::vector<uint8_t> ParameterSets(AVCodecID codec, const uint8_t* p, size_t n);

// Whether Annex B bytes hold a coded slice, and so a picture.
bool HoldsSlice(AVCodecID codec, const uint8_t* p, size_t n);
// Whether parameter sets as ParameterSets gives them are there, fit the codec
// configuration record the Matroska and MP4 muxers write (no more of a kind
// than it counts) and all parse (libavcodec's decoder opened on them, failing
// on any error in them).
bool ParameterSetsParse(AVCodecID codec, const std::vector<uint8_t>& sets);

}  // namespace qztools
