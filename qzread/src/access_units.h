// The access units of the continuous H.264 or H.265 stream that Sh carries in
// 1024-byte pieces: where each starts and whether it is a key frame (an IDR
// picture, an IRAP picture). The seeker finds Sh key frames with it.
//
// A unit starts at the first NAL unit of its prefix (access unit delimiter,
// parameter sets, SEI, ...) after the previous picture's slices, or else at
// its first slice; its first byte is that NAL unit's start code, with the
// zero byte before 00 00 01 when there is one. The codec is told by the
// parameter sets and delimiters, whose headers the two codecs never share,
// and is followed when it changes (recordings joined).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reader_limits.h"

namespace qzread {

// The video packet bytes came in: its offset and the fields the rule for
// frame times takes from it.
struct ChunkRef {
    uint64_t offset = 0;
    uint32_t fields = 0, packedTime = 0, frameRate = 0;
};

class AccessUnits {
  public:
    enum Codec { kUnknown, kH264, kH265 };

    // A walk that starts inside the stream goes by the codec met before
    // (its parameter sets come only with key frames). Misprimed tells when
    // the first NAL unit that tells the codec told another.
    void Prime(Codec codec) {
        m_codec = codec;
        m_primed = codec != kUnknown;
    }
    Codec Known() const { return m_codec; }
    bool Misprimed() const { return m_misprimed; }

    // The stream broke (a packet lost, a number gap): what was open is
    // dropped; the codec is kept.
    void Break();

    // Feeds one video packet's bytes, in stream order. Calls
    // start(const ChunkRef& packet, uint32_t skip, bool key) for each unit
    // whose start it makes known, in order: packet is the video packet that
    // holds the unit's first byte, skip the bytes of it before that byte.
    template <class Start>
    void Feed(const ChunkRef& chunk, const uint8_t* p, size_t n, Start&& start) {
        m_cur = chunk;
        for (size_t i = 0; i < n; ++i) {
            if (m_zeros == 0 && !m_collecting) {
                // No start code begins before the next zero byte.
                const void* zero = std::memchr(p + i, 0, n - i);
                if (zero == nullptr) {
                    break;
                }
                i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
            }
            const uint8_t b = p[i];
            if (m_collected < 3 && m_collecting) {
                m_header[m_collected++] = b;
                if (m_collected == 3) {
                    m_collecting = false;
                    Nal(start);
                }
            }
            if (b == 0) {
                ++m_zeros;
                continue;
            }
            if (b == 1 && m_zeros >= 2) {
                // The start code's first byte: up to 3 bytes back, maybe in
                // the packet before.
                const size_t back = m_zeros >= 3 ? 3 : 2;
                if (i >= back) {
                    m_at = m_cur;
                    m_atSkip = static_cast<uint32_t>(i - back);
                } else if (m_havePrev) {
                    m_at = m_prev;
                    m_atSkip = static_cast<uint32_t>(kShChunk - (back - i));
                } else {
                    m_at = m_cur;
                    m_atSkip = 0;
                }
                m_collecting = true;
                m_collected = 0;
            }
            m_zeros = 0;
        }
        m_prev = m_cur;
        m_havePrev = true;
    }

  private:
    template <class Start>
    void Nal(Start&& start) {
        bool vcl = false, prefix = false, first = false, key = false;
        if (!Classify(vcl, prefix, first, key)) {
            return;
        }
        if (prefix && !m_haveCandidate) {
            m_candidate = m_at;
            m_candidateSkip = m_atSkip;
            m_haveCandidate = true;
        }
        if (vcl) {
            if (first) {
                if (m_haveCandidate) {
                    start(m_candidate, m_candidateSkip, key);
                } else {
                    start(m_at, m_atSkip, key);
                }
            }
            m_haveCandidate = false;
        }
    }

    // What the NAL unit whose first three bytes are m_header is; false when
    // the codec is not known yet.
    bool Classify(bool& vcl, bool& prefix, bool& first, bool& key);

    Codec m_codec = kUnknown;
    bool m_primed = false;  // m_codec came from Prime, not yet told
    bool m_misprimed = false;
    uint32_t m_zeros = 0;
    bool m_collecting = false;
    size_t m_collected = 0;
    uint8_t m_header[3] = {};
    ChunkRef m_cur, m_prev;
    bool m_havePrev = false;
    ChunkRef m_at;  // where the NAL unit being collected starts
    uint32_t m_atSkip = 0;
    bool m_haveCandidate = false;  // a prefix NAL unit after the last slice
    ChunkRef m_candidate;
    uint32_t m_candidateSkip = 0;
};

}  // namespace qzread
