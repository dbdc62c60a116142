// Key frames' picture sizes (picture_size.h).
#include "pack/picture_size.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qztools {

PictureSizeWatcher::PictureSizeWatcher(qzmedia::VideoCodec codec) {
    // Only H265 selects the HEVC parser; any other codec value gets the H.264 one. A parser or
    // context that could not be made stays null, and SizeOf then returns false for each frame.
    m_parser =
        av_parser_init(codec == qzmedia::VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    m_context = avcodec_alloc_context3(nullptr);
    if (m_parser != nullptr) {
        // Each call hands over one whole frame, so the parser need not hold bytes back to look for
        // the next frame's start, and the size is there after the same call.
        m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
}

PictureSizeWatcher::~PictureSizeWatcher() {
    av_parser_close(m_parser);
    avcodec_free_context(&m_context);
}

bool PictureSizeWatcher::SizeOf(const uint8_t* frame, size_t size, uint32_t& width,
                                uint32_t& height) {
    if (m_parser == nullptr || m_context == nullptr || size == 0 || size > INT32_MAX) {
        return false;
    }
    // The buffer only grows and is reused, so bytes of a longer earlier frame may follow this one;
    // the padding is therefore zeroed again on each call.
    if (m_padded.size() < size + AV_INPUT_BUFFER_PADDING_SIZE) {
        m_padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
    }
    std::memcpy(m_padded.data(), frame, size);
    std::memset(m_padded.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The parser keeps these between calls. Without the reset, a frame that gives no size would
    // return the previous frame's.
    m_parser->width = m_parser->height = 0;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(m_parser, m_context, &out, &outSize, m_padded.data(), static_cast<int>(size),
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (m_parser->width <= 0 || m_parser->height <= 0) {
        return false;
    }
    width = static_cast<uint32_t>(m_parser->width);
    height = static_cast<uint32_t>(m_parser->height);
    return true;
}

}  // namespace qztools
