// The decoder's check of parameter sets (decoder_check.h).
#include "dump/decoder_check.h"

#include <cstring>

#include "media/parameter_sets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

namespace qztools {

// Tests parameter sets by opening a throwaway decoder with them as extradata, and rewrites them by
// passing them through a metadata bitstream filter as a single packet. Neither function keeps
// state between calls, and each frees its libavcodec objects before it returns. Failure to find a
// component or to allocate gives the same answer as sets that do not parse: false, or an empty
// vector.
bool ParameterSetsParse(qzmedia::VideoCodec codec, const std::vector<uint8_t>& sets) {
    const AVCodec* decoder = avcodec_find_decoder(
        codec == qzmedia::VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!qzmedia::FitsConfiguration(codec, sets) || decoder == nullptr) {
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    if (ctx == nullptr) {
        return false;
    }
    // libavcodec's bit readers may read past the end of the data, so extradata needs this zeroed
    // padding; extradata_size leaves it out.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    bool parsed = false;
    if (ctx->extradata != nullptr) {
        std::memcpy(ctx->extradata, sets.data(), sets.size());
        ctx->extradata_size = static_cast<int>(sets.size());
        ctx->err_recognition = AV_EF_EXPLODE;  // an error in a set fails the opening
        ctx->thread_count = 1;
        parsed = avcodec_open2(ctx, decoder, nullptr) >= 0;
    }
    // Frees the extradata along with the context, so it must come from av_malloc's family and must
    // not be freed here again.
    avcodec_free_context(&ctx);
    return parsed;
}

std::vector<uint8_t> RewrittenParameterSets(qzmedia::VideoCodec codec,
                                            const std::vector<uint8_t>& sets) {
    const bool hevc = codec == qzmedia::VideoCodec::H265;
    const AVBitStreamFilter* filter = av_bsf_get_by_name(hevc ? "hevc_metadata" : "h264_metadata");
    AVBSFContext* bsf = nullptr;
    std::vector<uint8_t> out;
    if (filter == nullptr || sets.empty() || av_bsf_alloc(filter, &bsf) < 0) {
        return out;
    }
    // The filter checks the codec id when it is initialised, so the input parameters have to be
    // set before av_bsf_init.
    bsf->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    bsf->par_in->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    AVPacket* pkt = av_packet_alloc();
    if (pkt != nullptr && av_bsf_init(bsf) >= 0 &&
        av_new_packet(pkt, static_cast<int>(sets.size())) >= 0) {
        std::memcpy(pkt->data, sets.data(), sets.size());
        // A successful send takes over the packet's contents and leaves pkt blank, so the same
        // packet can receive the result.
        if (av_bsf_send_packet(bsf, pkt) >= 0 && av_bsf_receive_packet(bsf, pkt) >= 0) {
            out.assign(pkt->data, pkt->data + pkt->size);
        }
    }
    // Reached on failure too: both calls accept a pointer to null, and the filter context may be
    // freed without having been initialised.
    av_packet_free(&pkt);
    av_bsf_free(&bsf);
    return out;
}

}  // namespace qztools
