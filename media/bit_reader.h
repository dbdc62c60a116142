// Reads the bits of an H.264 or H.265 NAL unit's payload, skipping the
// emulation prevention bytes (00 00 03) the byte stream carries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzmedia {

class BitReader {
  public:
    BitReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}

    bool Bit(uint32_t& b) {
        if (m_bit == 0) {
            if (m_pos >= m_n) {
                return false;
            }
            if (m_zeros >= 2 && m_p[m_pos] == 3) {
                m_zeros = 0;
                if (++m_pos >= m_n) {
                    return false;
                }
            }
            m_byte = m_p[m_pos++];
            m_zeros = m_byte == 0 ? m_zeros + 1 : 0;
            m_bit = 8;
        }
        --m_bit;
        b = (m_byte >> m_bit) & 1u;
        return true;
    }

    // Up to 32 bits, the first read the most significant.
    bool Bits(unsigned count, uint32_t& v) {
        v = 0;
        for (unsigned i = 0; i < count; ++i) {
            uint32_t b;
            if (!Bit(b)) {
                return false;
            }
            v = v << 1 | b;
        }
        return true;
    }

    // An unsigned Exp-Golomb code.
    bool Ue(uint32_t& v) {
        unsigned zeros = 0;
        uint32_t b = 0;
        while (Bit(b) && b == 0) {
            if (++zeros > 31) {
                return false;
            }
        }
        if (b != 1) {
            return false;
        }
        uint32_t rest;
        if (!Bits(zeros, rest)) {
            return false;
        }
        v = (uint32_t{1} << zeros) - 1 + rest;
        return true;
    }

  private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
    unsigned m_bit = 0;
    unsigned m_zeros = 0;
    uint32_t m_byte = 0;
};

}  // namespace qzmedia
