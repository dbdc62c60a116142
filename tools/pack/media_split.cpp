/*
 * Cuts a whole in-memory H.264, H.265, G.711 or AAC stream into frames, each recorded as an offset
 * and size into the caller's buffer, with no bytes copied. The video path finds each start code,
 * classifies the unit after it by its header bits, and closes the current frame when that unit
 * belongs to the next picture. The audio paths step by a fixed size or by the length in each frame
 * header. The calls share no state. A caller has to look at the error text before using the
 * frames, since those cut before a bad AAC header stay in the result.
 */
#include "media_split.h"

namespace qztools {
namespace {

// Position of the next 00 00 01 at or after `from`, or size.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
    // Written as i + 3 <= size, the bound keeps data[i + 2] inside the buffer and skips the loop
    // for fewer than 3 bytes, where size - 3 would wrap.
    for (size_t i = from; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return i;
        }
    }
    return size;
}

struct NalInfo {
    bool vcl = false;
    bool firstSliceOfPicture = false;  // a VCL unit that starts a new picture
    bool startsAccessUnit = false;     // a non-VCL unit that may only lead an access unit
    bool key = false;
};

// Needs at least one byte. The low five bits are the type: 0x65 gives 5, an IDR slice and so a key
// frame; 0x67 gives 7, an SPS.
NalInfo ClassifyH264(const uint8_t* nal, size_t size) {
    NalInfo info;
    const unsigned type = nal[0] & 0x1F;
    if (type >= 1 && type <= 5) {
        info.vcl = true;
        // first_mb_in_slice is ue(v): 0 is the single bit 1.
        info.firstSliceOfPicture = size > 1 && (nal[1] & 0x80) != 0;
        info.key = type == 5;
    } else {
        // AUD, SEI, SPS, PPS, and 14 to 18 lead an access unit.
        info.startsAccessUnit =
            type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
    }
    return info;
}

// The type sits above the lowest bit of the first byte: 0x26 gives 19, an IDR slice, within the 16
// to 23 taken as key.
NalInfo ClassifyH265(const uint8_t* nal, size_t size) {
    NalInfo info;
    const unsigned type = (nal[0] >> 1) & 0x3F;
    if (type <= 31) {
        info.vcl = true;
        // first_slice_segment_in_pic_flag is the first bit after the 2-byte header.
        info.firstSliceOfPicture = size > 2 && (nal[2] & 0x80) != 0;
        info.key = type >= 16 && type <= 23;
    } else {
        // VPS, SPS, PPS, AUD, prefix SEI and 41 to 44, 48 to 55 lead an access unit.
        info.startsAccessUnit = (type >= 32 && type <= 35) || type == 39 ||
                                (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
    }
    return info;
}

}  // namespace

SplitResult SplitAnnexB(const uint8_t* data, size_t size, VideoCodec codec) {
    SplitResult result;
    size_t code = FindStartCode(data, size, 0);
    if (code == size) {
        result.error = "no Annex B start code found";
        return result;
    }
    // A zero byte before 00 00 01 belongs to a four-byte start code.
    size_t unitStart = code > 0 && data[code - 1] == 0 ? code - 1 : code;
    // For 00 00 00 01 the search gives code 1 and unitStart steps back to 0, so both start code
    // lengths pass here.
    if (unitStart != 0) {
        result.error = "the stream does not begin with a start code";
        return result;
    }

    MediaFrame current;
    bool currentHasVcl = false;
    while (code < size) {
        const size_t nal = code + 3;
        size_t nextCode = FindStartCode(data, size, nal);
        size_t nalEnd = nextCode;
        // Leaves the extra zero of a four-byte start code to the next unit, so that a cut falls
        // before it.
        if (nextCode < size && nextCode > nal && data[nextCode - 1] == 0) {
            nalEnd = nextCode - 1;
        }
        // Two start codes in a row leave no header byte to classify; their bytes stay in the
        // current frame.
        if (nal < nalEnd) {
            const NalInfo info = codec == VideoCodec::H264 ? ClassifyH264(data + nal, nalEnd - nal)
                                                           : ClassifyH265(data + nal, nalEnd - nal);
            // Until a slice has been seen nothing cuts, so SPS, PPS and the slice after them share
            // a frame; an SPS following that slice begins the next.
            const bool newUnit =
                currentHasVcl && ((info.vcl && info.firstSliceOfPicture) || info.startsAccessUnit);
            if (newUnit) {
                current.size = unitStart - current.offset;
                result.frames.push_back(current);
                current = MediaFrame{};
                current.offset = unitStart;
                currentHasVcl = false;
            }
            currentHasVcl = currentHasVcl || info.vcl;
            current.key = current.key || info.key;
        }
        code = nextCode;
        unitStart = nalEnd;
    }
    // No later unit closes the last frame, so it takes everything up to the end.
    current.size = size - current.offset;
    result.frames.push_back(current);
    return result;
}

SplitResult SplitG711(size_t size, size_t frameBytes, uint32_t sampleRate) {
    SplitResult result;
    if (frameBytes == 0) {
        result.error = "the audio frame size must be at least 1 byte";
        return result;
    }
    // 400 bytes in frames of 160 give 160, 160 and 80. Empty input gives no frames and no error,
    // unlike SplitAdts.
    for (size_t at = 0; at < size; at += frameBytes) {
        MediaFrame f;
        f.offset = at;
        f.size = size - at < frameBytes ? size - at : frameBytes;
        f.samples = static_cast<uint32_t>(f.size);
        f.sampleRate = sampleRate;
        result.frames.push_back(f);
    }
    return result;
}

SplitResult SplitAdts(const uint8_t* data, size_t size) {
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    SplitResult result;
    size_t at = 0;
    while (at < size) {
        const uint8_t* p = data + at;
        const size_t left = size - at;
        if (left < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) {
            result.error = "no ADTS frame header at offset " + std::to_string(at);
            return result;
        }
        const unsigned rateIndex = (p[2] >> 2) & 0x0F;
        // The 13-bit length spans three bytes and counts the header too: 0x80, 0x2E, 0x7F give 0 +
        // 368 + 3 = 371. Refusing less than 7 below also keeps the loop moving forward.
        const size_t length = (size_t{p[3]} & 3) << 11 | size_t{p[4]} << 3 | size_t{p[5]} >> 5;
        if (rateIndex >= sizeof kRates / sizeof kRates[0] || length < 7 || length > left) {
            result.error = "bad ADTS frame header at offset " + std::to_string(at);
            return result;
        }
        MediaFrame f;
        f.offset = at;
        f.size = length;
        f.samples = 1024;
        f.sampleRate = kRates[rateIndex];
        result.frames.push_back(f);
        at += length;
    }
    if (result.frames.empty()) {
        result.error = "the audio file is empty";
    }
    return result;
}

}  // namespace qztools
