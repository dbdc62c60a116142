// Annex B codec probing and parameter sets (parameter_sets.h).
#include "dump/parameter_sets.h"

#include <cstring>

#include "common/start_code.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qztools {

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
bool IsParameterSet(AVCodecID codec, const uint8_t* unit, size_t n) {
    if (n < (codec == AV_CODEC_ID_HEVC ? 2u : 1u) || (unit[0] & 0x80) != 0) {
        return false;
    }
    if (codec != AV_CODEC_ID_HEVC) {
        const unsigned type = unit[0] & 0x1F;
        return type == 7 || type == 8;
    }
    const unsigned type = (unit[0] >> 1) & 0x3F;
    const unsigned layer = ((unit[0] & 1u) << 5) | (unit[1] >> 3);
    const unsigned temporalIdPlus1 = unit[1] & 7u;
    return type >= 32 && type <= 34 && layer == 0 && temporalIdPlus1 != 0;
}

// Whether sets as ParameterSets gives them fit a codec configuration record
// as the Matroska and MP4 muxers write it: no more of a kind than its count
// field holds (H.264 SPS 31, PPS 255; H.265 VPS 16, SPS 16, PPS 64), each
// shorter than 64 KiB. Matroska refuses the header otherwise, and MP4 writes
// an empty one. (A kind missing is left to the decoder and the muxer: MPEG-TS
// needs none.)
bool FitsConfiguration(AVCodecID codec, const std::vector<uint8_t>& sets) {
    const bool hevc = codec == AV_CODEC_ID_HEVC;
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

}  // namespace

AVCodecID ProbeVideo(const uint8_t* p, size_t n) {
    const size_t i = FindStartCode(p, n, 0);
    if (i + 4 < n) {
        const uint8_t a = p[i + 3], b = p[i + 4];
        const unsigned h265 = (a >> 1) & 0x3F;
        if ((a & 0x81) == 0 && b == 0x01 && (h265 <= 21 || (h265 >= 32 && h265 <= 40))) {
            return AV_CODEC_ID_HEVC;
        }
        const unsigned h264 = a & 0x1F;
        if ((a & 0x80) == 0 && h264 >= 1 && h264 <= 12) {
            return AV_CODEC_ID_H264;
        }
        return AV_CODEC_ID_NONE;
    }
    return AV_CODEC_ID_NONE;
}

std::vector<uint8_t> ParameterSets(AVCodecID codec, const uint8_t* p, size_t n) {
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

bool HoldsSlice(AVCodecID codec, const uint8_t* p, size_t n) {
    return FirstSlice(codec == AV_CODEC_ID_HEVC, p, n) < n;
}

bool ParameterSetsParse(AVCodecID codec, const std::vector<uint8_t>& sets) {
    const AVCodec* decoder = avcodec_find_decoder(codec);
    if (!FitsConfiguration(codec, sets) || decoder == nullptr) {
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    if (ctx == nullptr) {
        return false;
    }
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    bool parsed = false;
    if (ctx->extradata != nullptr) {
        std::memcpy(ctx->extradata, sets.data(), sets.size());
        ctx->extradata_size = static_cast<int>(sets.size());
        ctx->err_recognition = AV_EF_EXPLODE;  // an error in a set fails the opening
        ctx->thread_count = 1;
        parsed = avcodec_open2(ctx, decoder, nullptr) >= 0;
    }
    avcodec_free_context(&ctx);
    return parsed;
}

}  // namespace qztools
