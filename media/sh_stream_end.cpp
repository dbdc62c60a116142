// The ending of a Sh recording, written and found (sh_stream_end.h).
#include "media/sh_stream_end.h"

#include <cstring>

namespace qzmedia {

namespace {

constexpr uint8_t kStartCode[] = {0x00, 0x00, 0x01};
constexpr uint8_t kRbspStopBit = 0x80;  // ends the filler unit's payload
constexpr uint8_t kFillerByte = 0xFF;

// NAL unit headers: H.264 one byte (nal_ref_idc 0, type), H.265 two bytes
// (type << 1, layer 0, temporal id plus one = 1).
constexpr uint8_t kH264Filler[] = {12};
constexpr uint8_t kH264EndOfStream[] = {11};
constexpr uint8_t kH265Filler[] = {38 << 1, 0x01};
constexpr uint8_t kH265EndOfStream[] = {37 << 1, 0x01};

struct Units {
    const uint8_t* filler;
    size_t fillerHeaderLen;
    const uint8_t* end;
    size_t endHeaderLen;
};

Units UnitsOf(VideoCodec codec) {
    if (codec == VideoCodec::H265) {
        return {kH265Filler, sizeof kH265Filler, kH265EndOfStream, sizeof kH265EndOfStream};
    }
    return {kH264Filler, sizeof kH264Filler, kH264EndOfStream, sizeof kH264EndOfStream};
}

size_t EndUnitLen(const Units& u) {
    return sizeof kStartCode + u.endHeaderLen;
}

// A filler unit with no filler bytes: start code, header, stop bit.
size_t ShortestEnding(const Units& u) {
    return sizeof kStartCode + u.fillerHeaderLen + 1 + EndUnitLen(u);
}

}  // namespace

size_t ShStreamEndLen(VideoCodec codec, size_t carried) {
    carried %= kShStreamChunkSize;
    if (carried == 0) {
        return 0;
    }
    const size_t room = kShStreamChunkSize - carried;
    return room >= ShortestEnding(UnitsOf(codec)) ? room : room + kShStreamChunkSize;
}

size_t ShStreamEnd(VideoCodec codec, size_t carried, uint8_t* out) {
    const size_t len = ShStreamEndLen(codec, carried);
    if (len == 0) {
        return 0;
    }
    const Units u = UnitsOf(codec);
    const size_t fillerLen = len - EndUnitLen(u);
    uint8_t* p = out;
    std::memcpy(p, kStartCode, sizeof kStartCode);  // filler data unit
    p += sizeof kStartCode;
    std::memcpy(p, u.filler, u.fillerHeaderLen);
    p += u.fillerHeaderLen;
    const size_t fillerBytes = fillerLen - sizeof kStartCode - u.fillerHeaderLen - 1;
    std::memset(p, kFillerByte, fillerBytes);
    p += fillerBytes;
    *p++ = kRbspStopBit;
    std::memcpy(p, kStartCode, sizeof kStartCode);  // end-of-stream unit, the last bytes
    p += sizeof kStartCode;
    std::memcpy(p, u.end, u.endHeaderLen);
    return len;
}

void ShFiller(VideoCodec codec, size_t n, uint8_t* out) {
    const Units u = UnitsOf(codec);
    const size_t shortest = sizeof kStartCode + u.fillerHeaderLen + 1;
    if (n < shortest) {
        std::memset(out, 0, n);
        return;
    }
    std::memcpy(out, kStartCode, sizeof kStartCode);
    std::memcpy(out + sizeof kStartCode, u.filler, u.fillerHeaderLen);
    std::memset(out + sizeof kStartCode + u.fillerHeaderLen, kFillerByte, n - shortest);
    out[n - 1] = kRbspStopBit;
}

bool EndsWithShStreamEnd(VideoCodec codec, const uint8_t* stream, size_t len) {
    const Units u = UnitsOf(codec);
    const size_t n = EndUnitLen(u);
    // (Asked of every Sh video packet a reader gathers: the last byte
    // turns almost all away first.)
    return len >= n && stream[len - 1] == u.end[u.endHeaderLen - 1] &&
           std::memcmp(stream + len - n, kStartCode, sizeof kStartCode) == 0 &&
           std::memcmp(stream + len - u.endHeaderLen, u.end, u.endHeaderLen) == 0;
}

std::optional<size_t> FindShStreamEnd(VideoCodec codec, const uint8_t* stream, size_t len) {
    if (!EndsWithShStreamEnd(codec, stream, len)) {
        return std::nullopt;
    }
    const Units u = UnitsOf(codec);
    if (len < EndUnitLen(u) + 5) {
        return std::nullopt;
    }
    const size_t endAt = len - EndUnitLen(u);
    // The filler unit's bytes are FF and a closing 80, so the first start
    // code before the end unit is the filler's own.
    for (size_t i = endAt; i-- > 0;) {
        if (i + sizeof kStartCode <= endAt &&
            std::memcmp(stream + i, kStartCode, sizeof kStartCode) == 0) {
            const bool filler =
                std::memcmp(stream + i + sizeof kStartCode, u.filler, u.fillerHeaderLen) == 0;
            return filler ? std::optional<size_t>(i) : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace qzmedia
