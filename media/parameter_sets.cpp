// Annex B codec probing and parameter sets (parameter_sets.h).
#include "media/parameter_sets.h"

#include <cstring>

#include "media/start_code.h"

namespace qzmedia {

namespace {

// Calls f(begin, end) for each NAL unit of Annex B bytes, without its start
// code and the zero bytes before the next one.
template <typename F>
void ForEachUnit(const uint8_t* p, size_t n, F f) {
    for (size_t i = FindStartCode(p, n, 0); i < n;) {
        const size_t begin = i + 3;
        const size_t next = FindStartCode(p, n, begin);
        size_t end = next;
        while (end > begin && p[end - 1] == 0) {
            --end;  // the zero byte of a 4-byte start code, or trailing zeros
        }
        f(begin, end);
        i = next;
    }
}

// Whether a NAL unit is a parameter set that libavcodec's decoder reads. It
// passes over units with a header it rejects (the forbidden bit set, an H.265
// temporal id of 0) and H.265 units of layers above the base: those go
// unchecked, and the muxers' own parsers trust what they find in them (an
// H.265 reference picture count of 2^32 takes minutes).
bool IsParameterSet(VideoCodec codec, const uint8_t* unit, size_t n) {
    if (n < (codec == VideoCodec::H265 ? 2u : 1u) || (unit[0] & 0x80) != 0) {
        return false;
    }
    if (codec != VideoCodec::H265) {
        const unsigned type = unit[0] & 0x1F;
        return type == 7 || type == 8;
    }
    const unsigned type = (unit[0] >> 1) & 0x3F;
    const unsigned layer = ((unit[0] & 1u) << 5) | (unit[1] >> 3);
    const unsigned temporalIdPlus1 = unit[1] & 7u;
    return type >= 32 && type <= 34 && layer == 0 && temporalIdPlus1 != 0;
}

}  // namespace

// Whether sets as ParameterSets gives them fit a codec configuration record
// as the Matroska and MP4 muxers write it: no more of a kind than its count
// field holds (H.264 SPS 31, PPS 255; H.265 VPS 16, SPS 16, PPS 64), each
// shorter than 64 KiB. Matroska refuses the header otherwise, and MP4 writes
// an empty one. (A kind missing is left to the decoder and the muxer: MPEG-TS
// needs none.)
bool FitsConfiguration(VideoCodec codec, const std::vector<uint8_t>& sets) {
    const bool hevc = codec == VideoCodec::H265;
    static const unsigned kH264Most[2] = {31, 255}, kH265Most[3] = {16, 16, 64};
    const unsigned* most = hevc ? kH265Most : kH264Most;
    unsigned counts[3] = {0, 0, 0};
    bool fits = true;
    ForEachUnit(sets.data(), sets.size(), [&](size_t begin, size_t end) {
        if (end == begin || end - begin > 0xFFFF) {
            fits = false;
            return;
        }
        const unsigned kind = hevc ? ((sets[begin] >> 1) & 0x3F) - 32 : (sets[begin] & 0x1F) - 7;
        fits = fits && ++counts[kind] <= most[kind];
    });
    return fits && !sets.empty();
}

std::optional<VideoCodec> ProbeVideo(const uint8_t* p, size_t n) {
    const size_t i = FindStartCode(p, n, 0);
    if (i + 4 < n) {
        const uint8_t a = p[i + 3], b = p[i + 4];
        const unsigned h265 = (a >> 1) & 0x3F;
        if ((a & 0x81) == 0 && b == 0x01 && (h265 <= 21 || (h265 >= 32 && h265 <= 40))) {
            return VideoCodec::H265;
        }
        const unsigned h264 = a & 0x1F;
        if ((a & 0x80) == 0 && h264 >= 1 && h264 <= 12) {
            return VideoCodec::H264;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<uint8_t> ParameterSets(VideoCodec codec, const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    ForEachUnit(p, n, [&](size_t begin, size_t end) {
        if (IsParameterSet(codec, p + begin, end - begin)) {
            static const uint8_t kStart[4] = {0, 0, 0, 1};
            out.insert(out.end(), kStart, kStart + 4);
            out.insert(out.end(), p + begin, p + end);
        }
    });
    return out;
}

bool HoldsSlice(VideoCodec codec, const uint8_t* p, size_t n) {
    return FirstSlice(codec == VideoCodec::H265, p, n) < n;
}

}  // namespace qzmedia
