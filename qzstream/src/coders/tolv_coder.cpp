#include "coders/tolv_coder.h"

#include <cassert>

#include "encodings.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace qz {
namespace {

// The magics as the words that hold them: "TOLV" opens the header, "tolv" the
// trailer.
constexpr uint32_t kTolvMagic = 'T' | 'O' << 8 | 'L' << 16 | 'V' << 24;
constexpr uint32_t kTolvTrailerMagic = 't' | 'o' << 8 | 'l' << 16 | 'v' << 24;

constexpr uint8_t kTagPictureSize = 0x80;
constexpr uint8_t kTagEncoding = 0x81;
constexpr uint8_t kTagAudio = 0x83;

// Bytes 4 to 7 of the header: the packet type, the frame kind's low byte (0
// for audio), 00 for video or FF for audio, and a fixed FF.
constexpr uint32_t TypeWord(uint8_t type, uint32_t kind, uint8_t media) noexcept {
    return type | (kind & 0xFFu) << 8 | uint32_t{media} << 16 | 0xFFu << 24;
}

// The sum, modulo 256, of the bytes of three words (each held least
// significant byte first).
inline uint8_t ByteSum(uint64_t a, uint64_t b, uint64_t c) noexcept {
#if defined(__SSE2__) && defined(__x86_64__)
    // Bytewise addition wraps modulo 256 as the sum does; psadbw then adds the
    // eight byte lanes.
    const __m128i lanes = _mm_add_epi8(_mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                                    _mm_cvtsi64_si128(static_cast<long long>(b))),
                                       _mm_cvtsi64_si128(static_cast<long long>(c)));
    return static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_sad_epu8(lanes, _mm_setzero_si128())));
#else
    // Even and odd bytes in 16-bit lanes, which cannot overflow (6 x 255),
    // then the four lanes added.
    constexpr uint64_t kEven = 0x00FF00FF00FF00FFu;
    uint64_t lanes = (a & kEven) + (a >> 8 & kEven) + (b & kEven) + (b >> 8 & kEven) + (c & kEven) +
                     (c >> 8 & kEven);
    lanes += lanes >> 32;
    return static_cast<uint8_t>(lanes + (lanes >> 16));
#endif
}

// The clock's step for each rate, 1000 / rate ms.
struct ClockSteps {
    uint16_t ms[256];
    constexpr ClockSteps() : ms() {
        for (int rate = 1; rate < 256; ++rate) {
            ms[rate] = static_cast<uint16_t>(1000 / rate);
        }
    }
};
constexpr ClockSteps kClockSteps;

uint8_t VideoEncodingCode(uint32_t encodeType) noexcept {
    switch (encodeType) {
        case kVideoCodeH264: return qzwire::kTolvEncodingH264;
        case kVideoCodePicture: return qzwire::kTolvEncodingPicture;
        default: return static_cast<uint8_t>(encodeType);
    }
}

}  // namespace

CTolvStreamCoder::CTolvStreamCoder() : m_nClockStepMs(kClockSteps.ms[kTolvDefaultFrameRate]) {}

int32_t CTolvStreamCoder::InputVideo(QZ_FrameInfo& frame) noexcept {
    if (QZ_TolvRefusal(&frame) != QZ_ACCEPTED) {
        return Refuse(frame);
    }
    // Picture frames are recognised by their encoding code before the frame
    // kind is looked at; every non-zero kind counts as predicted. The clock
    // steps before it is written: a new coder's first packet carries one step.
    const bool picture = frame.nEncodeType == kVideoCodePicture;
    if (!picture && frame.nSubType != QZ_FRAME_KEY) {
        m_nClockMs += m_nClockStepMs;
        return WritePacket<0>(frame, TypeWord(kTolvTypePredicted, frame.nSubType, 0x00), m_nClockMs,
                              0);
    }
    return InputKeyOrPicture(frame, picture);
}

int32_t CTolvStreamCoder::InputKeyOrPicture(QZ_FrameInfo& frame, bool picture) noexcept {
    // Key and picture frames set the rate: 0 means the default, and a key
    // frame wider than the threshold forces the wide rate.
    uint32_t rate = frame.nFrameRate != 0 ? frame.nFrameRate : kTolvDefaultFrameRate;
    if (!picture && frame.nWidth > kTolvWideThreshold) {
        rate = kTolvWideFrameRate;
    }
    m_nClockStepMs = kClockSteps.ms[rate];
    m_nClockMs += m_nClockStepMs;

    // The extension, bytes 24 to 31: the picture-size block, then the
    // encoding block.
    const uint32_t pictureSize =
        kTagPictureSize                                           // 24: block tag
        | ((2u - frame.nVideoAttr) & 3u) << 8                     // 25: attribute, 0 <-> 2
        | QZ_CarriedWidth(QZ_STREAM_TOLV, frame.nWidth) << 13     // 26: width / 8
        | QZ_CarriedHeight(QZ_STREAM_TOLV, frame.nHeight) << 21;  // 27: height / 8
    const uint32_t encoding = kTagEncoding                        // 28: block tag, 29: 00
                              | uint32_t{VideoEncodingCode(frame.nEncodeType)} << 16  // 30: code
                              | QZ_CarriedFrameRate(QZ_STREAM_TOLV, frame.nFrameRate)
                                    << 24;  // 31: the host's rate, 0 kept
    const uint64_t ext = pictureSize | uint64_t{encoding} << 32;
    const uint8_t type = picture ? kTolvTypePicture : kTolvTypeKey;
    return WritePacket<kTolvVideoExtSize>(frame, TypeWord(type, frame.nSubType, 0x00), m_nClockMs,
                                          ext);
}

int32_t CTolvStreamCoder::InputAudio(QZ_FrameInfo& frame) noexcept {
    if (QZ_TolvRefusal(&frame) != QZ_ACCEPTED) {
        return Refuse(frame);
    }
    // Audio never touches the clock and carries 0 there.
    const uint32_t ext = kTagAudio                            // 24: block tag
                         | uint32_t{frame.nAudioAttr} << 8    // 25: attribute
                         | (frame.nEncodeType & 0xFFu) << 16  // 26: code
                         | uint32_t{SampleRateByte(frame.nSampleRate, 0x00)} << 24;  // 27: rate
    return WritePacket<kTolvAudioExtSize>(frame, TypeWord(kTolvTypeAudio, 0, 0xFF), 0, ext);
}

template <size_t ExtLen>
int32_t CTolvStreamCoder::WritePacket(QZ_FrameInfo& frame, uint32_t typeWord, uint32_t clock,
                                      uint64_t ext) noexcept {
    uint8_t* const buf = m_pBuf.get();
    frame.pOutData = buf;
    const uint32_t n = frame.nInLen;
    const uint32_t total = static_cast<uint32_t>(kTolvHeaderSize + ExtLen + kTolvTrailerSize) + n;

    const uint64_t magicAndType = kTolvMagic | uint64_t{typeWord} << 32;          // 0, 4
    const uint64_t seqAndTotal = frame.nFrameSeq | uint64_t{total} << 32;         // 8, 12
    const uint64_t timeAndClock = m_time.Pack(frame)                              // 16: time
                                  | uint64_t{static_cast<uint16_t>(clock)} << 32  // 20: clock
                                  | uint64_t{ExtLen} << 48;                       // 22: ext length
    // Byte 23, the checksum, sums bytes 0 to 22: the three words before it is
    // placed in the last one.
    const uint8_t sum = ByteSum(magicAndType, seqAndTotal, timeAndClock);

    ByteWriter out(buf, kTolvMaxPacketSize);
    out.Le64(magicAndType);
    out.Le64(seqAndTotal);
    out.Le64(timeAndClock | uint64_t{sum} << 56);
    if constexpr (ExtLen == 8) {
        out.Le64(ext);
    } else if constexpr (ExtLen == 4) {
        out.Le32(static_cast<uint32_t>(ext));
    }
    assert(out.Size() == kTolvHeaderSize + ExtLen);
    uint8_t* const payload = out.Skip(n);
    out.Le64(kTolvTrailerMagic | uint64_t{total} << 32);
    assert(out.Size() == total);
    frame.nOutLen = static_cast<int32_t>(total);
    CopyPayload(payload, frame.pInData, n);
    return QZ_OK;
}

}  // namespace qz
