#include "coders/tolv_coder.h"

#include <cassert>

#include "encodings.h"

namespace qz {
namespace {

constexpr uint8_t kTolvMagic[4] = {'T', 'O', 'L', 'V'};
constexpr uint8_t kTolvTrailerMagic[4] = {'t', 'o', 'l', 'v'};

constexpr uint8_t kTagPictureSize = 0x80;
constexpr uint8_t kTagEncoding = 0x81;
constexpr uint8_t kTagAudio = 0x83;

// Writes header fields and adds up their bytes as they go, so the checksum
// never has to be read back from the buffer. The sum runs in two 16-bit lanes
// (bytes 0 and 2 of each value in one, 1 and 3 in the other), folded at the end.
class ChecksummedWriter {
  public:
    explicit ChecksummedWriter(ByteWriter& out) noexcept : m_out(out) {}

    void Array(const uint8_t (&bytes)[4]) noexcept {
        m_out.Array(bytes);
        Add(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
            uint32_t{bytes[3]} << 24);
    }
    void U8(uint32_t v) noexcept {
        m_out.U8(v);
        Add(v & 0xFFu);
    }
    void Le16(uint32_t v) noexcept {
        m_out.Le16(v);
        Add(v & 0xFFFFu);
    }
    void Le32(uint32_t v) noexcept {
        m_out.Le32(v);
        Add(v);
    }
    // The sum, modulo 256, of every byte written so far.
    uint8_t Sum() const noexcept { return static_cast<uint8_t>(m_nLanes + (m_nLanes >> 16)); }

  private:
    // Each lane gains at most 510 a value: a header's 10 fields cannot overflow it.
    void Add(uint32_t v) noexcept { m_nLanes += (v & 0x00FF00FFu) + (v >> 8 & 0x00FF00FFu); }

    ByteWriter& m_out;
    uint32_t m_nLanes = 0;
};

// The clock's step for each rate, 1000 / rate ms: no division per packet.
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
        case kTolvEncodeRemapped: return 8;
        case kTolvEncodePicture: return 5;
        default: return static_cast<uint8_t>(encodeType);
    }
}

}  // namespace

int32_t CTolvStreamCoder::InputVideo(QZ_FrameInfo& frame) noexcept {
    ByteWriter out = BeginPacket(frame);
    if (frame.pInData == nullptr || frame.nInLen == 0) {
        return kRefused;
    }

    // Picture frames are recognised by their encoding code before the frame
    // kind is looked at; every non-zero kind counts as predicted.
    PacketHead head{};
    if (frame.nEncodeType == kTolvEncodePicture) {
        head.type = kTolvTypePicture;
        m_nFrameRate = frame.nFrameRate != 0 ? frame.nFrameRate : kTolvDefaultFrameRate;
    } else if (frame.nSubType == QZ_FRAME_KEY) {
        head.type = kTolvTypeKey;
        m_nFrameRate = frame.nFrameRate != 0 ? frame.nFrameRate : kTolvDefaultFrameRate;
        if (frame.nWidth > kTolvWideThreshold) {
            m_nFrameRate = kTolvWideFrameRate;
        }
    } else {
        head.type = kTolvTypePredicted;
    }
    head.kind = static_cast<uint8_t>(frame.nSubType);
    head.byte6 = 0x00;

    // The clock steps before it is written: a new coder's first packet already
    // carries one step.
    assert(m_nFrameRate >= 1 && m_nFrameRate <= 255);
    m_nTimeStamp += kClockSteps.ms[m_nFrameRate];
    head.clock = static_cast<uint16_t>(m_nTimeStamp);

    if (head.type == kTolvTypePredicted) {
        return WritePacket<0>(out, frame, head, nullptr);
    }
    const uint8_t ext[kTolvVideoExtSize] = {
        kTagPictureSize,                                     // picture-size block
        static_cast<uint8_t>((2u - frame.nVideoAttr) & 3u),  // attribute, 0 -> 2, 2 -> 0
        static_cast<uint8_t>(frame.nWidth >> 3),             // width / 8
        static_cast<uint8_t>(frame.nHeight >> 3),            // height / 8
        kTagEncoding,                                        // encoding block
        0x00,                                                // reserved
        VideoEncodingCode(frame.nEncodeType),                // encoding code
        frame.nFrameRate,                                    // the host's rate, 0 kept
    };
    return WritePacket<kTolvVideoExtSize>(out, frame, head, ext);
}

int32_t CTolvStreamCoder::InputAudio(QZ_FrameInfo& frame) noexcept {
    ByteWriter out = BeginPacket(frame);
    if (frame.pInData == nullptr || frame.nInLen == 0) {
        return kRefused;
    }

    // Audio never touches the clock.
    PacketHead head{};
    head.type = kTolvTypeAudio;
    head.kind = 0x00;
    head.byte6 = 0xFF;
    head.clock = 0;

    const uint8_t ext[kTolvAudioExtSize] = {
        kTagAudio,                                // audio block
        frame.nAudioAttr,                         // attribute
        static_cast<uint8_t>(frame.nEncodeType),  // encoding code
        SampleRateByte(frame.nSampleRate, 0x00),  // rate code, 0 for none
    };
    return WritePacket<kTolvAudioExtSize>(out, frame, head, ext);
}

template <size_t ExtLen>
int32_t CTolvStreamCoder::WritePacket(ByteWriter out, const QZ_FrameInfo& frame,
                                      const PacketHead& head, const uint8_t* ext) noexcept {
    const uint32_t total =
        static_cast<uint32_t>(kTolvHeaderSize + ExtLen + kTolvTrailerSize) + frame.nInLen;
    ChecksummedWriter header(out);
    header.Array(kTolvMagic);          // 0: magic "TOLV"
    header.U8(head.type);              // 4: packet type
    header.U8(head.kind);              // 5: frame kind
    header.U8(head.byte6);             // 6: 0x00 video, 0xFF audio
    header.U8(0xFF);                   // 7: fixed
    header.Le32(frame.nFrameSeq);      // 8: frame sequence number
    header.Le32(total);                // 12: total packet length
    header.Le32(PackDateTime(frame));  // 16: frame time
    header.Le16(head.clock);           // 20: millisecond clock, low 16 bits
    header.U8(ExtLen);                 // 22: extension length
    out.U8(header.Sum());              // 23: checksum of bytes 0-22
    if constexpr (ExtLen != 0) {
        out.Fixed<ExtLen>(ext);  // 24: extension
    }
    out.Bytes(frame.pInData, frame.nInLen);  // payload
    out.Array(kTolvTrailerMagic);            // trailer magic "tolv"
    out.Le32(total);                         // total packet length again
    return static_cast<int32_t>(total);
}

}  // namespace qz
