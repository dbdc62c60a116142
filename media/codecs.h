// The codecs the tools pack and read back, their names, and the host's
// encoding codes qzpack writes for them (wire_codes.h names the codes).
#pragma once

#include <cstdint>

#include "wire_codes.h"

namespace qzmedia {

enum class VideoCodec { H264, H265 };
enum class AudioCodec { ALaw, ULaw, Aac };

constexpr const char* VideoCodecName(VideoCodec codec) {
    return codec == VideoCodec::H265 ? "H.265" : "H.264";
}

constexpr const char* AudioCodecName(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::ALaw: return "A-law";
        case AudioCodec::ULaw: return "mu-law";
        case AudioCodec::Aac: return "AAC";
    }
    return "AAC";
}

// qzpack's default encoding codes (--video-code, --audio-code).
constexpr uint32_t DefaultVideoCode(VideoCodec codec) {
    return codec == VideoCodec::H265 ? qzwire::kVideoCodeH265 : qzwire::kVideoCodeH264;
}

constexpr uint32_t DefaultAudioCode(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::ALaw: return qzwire::kAudioCodeALaw;
        case AudioCodec::ULaw: return qzwire::kAudioCodeMuLaw;
        case AudioCodec::Aac: return qzwire::kAudioCodeAac;
    }
    return qzwire::kAudioCodeAac;
}

}  // namespace qzmedia
