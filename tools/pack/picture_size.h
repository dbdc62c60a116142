// The picture size of each key frame as its parameter sets give it, so that
// a stream whose size changes on the way (a camera switching resolution)
// has the new size carried from the key frame where it changes. libavcodec's
// parser reads the sets; the frame is copied into a padded buffer of the
// watcher's own first, since the parser reads past what it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/codecs.h"

struct AVCodecContext;
struct AVCodecParserContext;

namespace qztools {

class PictureSizeWatcher {
  public:
    explicit PictureSizeWatcher(qzmedia::VideoCodec codec);
    ~PictureSizeWatcher();
    PictureSizeWatcher(const PictureSizeWatcher&) = delete;
    PictureSizeWatcher& operator=(const PictureSizeWatcher&) = delete;

    // The size a key frame's parameter sets give; false when the frame has
    // none that parse (or no parser could be made).
    bool SizeOf(const uint8_t* frame, size_t size, uint32_t& width, uint32_t& height);

  private:
    AVCodecParserContext* m_parser = nullptr;
    AVCodecContext* m_context = nullptr;
    std::vector<uint8_t> m_padded;
};

}  // namespace qztools
