// Access units of H.264 and H.265 (access_units.h): the NAL unit types.
#include "access_units.h"

namespace qzread {

void AccessUnits::Break() {
    m_zeros = 0;
    m_collecting = false;
    m_collected = 0;
    m_havePrev = false;
    m_haveCandidate = false;
}

bool AccessUnits::Classify(bool& vcl, bool& prefix, bool& first, bool& key) {
    const uint8_t h0 = m_header[0], h1 = m_header[1], h2 = m_header[2];
    if ((h0 & 0x80) != 0) {
        return false;  // the forbidden bit: no NAL unit (a packet header met inside damage)
    }
    const unsigned avc = h0 & 0x1Fu;
    const unsigned hevc = (h0 >> 1) & 0x3Fu;
    // H.265 VPS, SPS, PPS and delimiter have layer 0 and temporal id 1 (01
    // in the second byte) and an even first byte; H.264's SPS (7) and
    // delimiter (9) have an odd one.
    Codec told = kUnknown;
    if ((h0 & 0x81) == 0 && h1 == 0x01 && hevc >= 32 && hevc <= 35) {
        told = kH265;
    } else if ((h0 & 0x80) == 0 && (avc == 7 || avc == 9)) {
        told = kH264;
    }
    if (told != kUnknown) {
        m_misprimed = m_misprimed || (m_primed && told != m_codec);
        m_primed = false;
        m_codec = told;
    }
    if (m_codec == kH264) {
        vcl = avc >= 1 && avc <= 5;
        // SEI, SPS, PPS, delimiter, and 14 to 18 (prefix, subset SPS, ...).
        prefix = (avc >= 6 && avc <= 9) || (avc >= 14 && avc <= 18);
        first = vcl && (h1 & 0x80) != 0;  // first_mb_in_slice is 0
        key = avc == 5;
        return true;
    }
    if (m_codec == kH265) {
        vcl = hevc < 32;
        // VPS, SPS, PPS, delimiter, prefix SEI, 41 to 44 and 48 to 55.
        prefix = (hevc >= 32 && hevc <= 35) || hevc == 39 || (hevc >= 41 && hevc <= 44) ||
                 (hevc >= 48 && hevc <= 55);
        first = vcl && (h2 & 0x80) != 0;  // first_slice_segment_in_pic_flag
        key = hevc >= 16 && hevc <= 23;
        return true;
    }
    return false;
}

}  // namespace qzread
