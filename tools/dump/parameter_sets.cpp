// Annex B codec probing and parameter sets (parameter_sets.h).
#include "dump/parameter_sets.h"

#include <cstring>

#include "dump/length_prefixed.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qztools {

AVCodecID ProbeVideo(const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 4 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) {
            continue;
        }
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
    size_t i = FindStartCode(p, n, 0);
    while (i < n) {
        const size_t begin = i + 3;
        size_t end = FindStartCode(p, n, begin);
        const size_t next = end;
        while (end > begin && p[end - 1] == 0) {
            --end;  // the zero byte of a 4-byte start code, or trailing zeros
        }
        if (begin < n) {
            const unsigned type =
                codec == AV_CODEC_ID_HEVC ? (p[begin] >> 1) & 0x3F : p[begin] & 0x1F;
            const bool keep =
                codec == AV_CODEC_ID_HEVC ? type >= 32 && type <= 34 : type == 7 || type == 8;
            if (keep) {
                static const uint8_t kStart[4] = {0, 0, 0, 1};
                out.insert(out.end(), kStart, kStart + 4);
                out.insert(out.end(), p + begin, p + end);
            }
        }
        i = next;
    }
    return out;
}

size_t FirstSlice(AVCodecID codec, const uint8_t* p, size_t n) {
    for (size_t i = FindStartCode(p, n, 0); i + 3 < n; i = FindStartCode(p, n, i + 3)) {
        const unsigned type = codec == AV_CODEC_ID_HEVC ? (p[i + 3] >> 1) & 0x3F : p[i + 3] & 0x1F;
        if (codec == AV_CODEC_ID_HEVC ? type <= 31 : type >= 1 && type <= 5) {
            return i;
        }
    }
    return n;
}

bool HoldsSlice(AVCodecID codec, const uint8_t* p, size_t n) {
    return FirstSlice(codec, p, n) < n;
}

bool ParameterSetsParse(AVCodecID codec, const std::vector<uint8_t>& sets) {
    const AVCodec* decoder = avcodec_find_decoder(codec);
    if (sets.empty() || decoder == nullptr) {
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
