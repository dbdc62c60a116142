// Splits elementary streams into the frames qzpack hands to a coder. Every
// splitter tiles its input: the frames, concatenated, are the input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qztools {

struct MediaFrame {
    size_t offset = 0;
    size_t size = 0;
    bool key = false;         // video: an IDR (H.264) or IRAP (H.265) access unit
    uint32_t samples = 0;     // audio: samples in the frame
    uint32_t sampleRate = 0;  // audio: Hz
};

struct SplitResult {
    std::vector<MediaFrame> frames;
    std::string error;  // empty on success
};

enum class VideoCodec { H264, H265 };

// Access units of an Annex B stream, cut where an access unit delimiter, a
// parameter set or SEI after the picture's slices, or the first slice of a
// new picture begins. Bytes before the first start code are an error.
SplitResult SplitAnnexB(const uint8_t* data, size_t size, VideoCodec codec);

// G.711 (A-law or mu-law, one byte a sample) in frames of frameBytes; the
// last frame may be shorter.
SplitResult SplitG711(size_t size, size_t frameBytes, uint32_t sampleRate);

// ADTS AAC at its frame headers; each frame holds 1024 samples.
SplitResult SplitAdts(const uint8_t* data, size_t size);

}  // namespace qztools
