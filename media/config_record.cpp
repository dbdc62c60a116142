// avcC and hvcC records from Annex B parameter sets (config_record.h).
#include "media/config_record.h"

#include <algorithm>

#include "media/bit_reader.h"
#include "media/length_prefixed.h"

namespace qzmedia {
namespace {

// Points into the storage filled by Units and owns nothing, so that vector must outlive it
// unchanged.
struct Unit {
    const uint8_t* data;
    size_t size;
};

// The NAL units of Annex B bytes, cut by the rule the frames are cut by.
std::vector<Unit> Units(const uint8_t* p, size_t n, std::vector<uint8_t>& storage) {
    // Sized for the worst case first, then cut to what was written. The pointers below are taken
    // only after both resizes.
    storage.resize(LengthPrefixedBound(n));
    storage.resize(ToLengthPrefixed(p, n, storage.data()));
    std::vector<Unit> units;
    for (size_t at = 0; at + 4 <= storage.size();) {
        const size_t size = size_t{storage[at]} << 24 | size_t{storage[at + 1]} << 16 |
                            size_t{storage[at + 2]} << 8 | storage[at + 3];
        units.push_back({storage.data() + at + 4, size});
        at += 4 + size;
    }
    return units;
}

// Keeps the low 16 bits only, so callers check sizes and counts against their limits beforehand.
void Put16(std::vector<uint8_t>& out, size_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Each unit behind its 16-bit size, as both records list them.
void PutUnits(std::vector<uint8_t>& out, const std::vector<Unit>& units) {
    for (const Unit& u : units) {
        Put16(out, u.size);
        out.insert(out.end(), u.data, u.data + u.size);
    }
}

// The chroma format and bit depths an H.264 SPS gives; the profiles that
// carry them, else 4:2:0 at 8 bits.
bool AvcChroma(const Unit& sps, uint32_t& chroma, uint32_t& luma, uint32_t& croma) {
    // Starts behind the one-byte NAL unit header.
    BitReader r(sps.data + 1, sps.size - 1);
    uint32_t profile, skipped, id;
    if (!r.Bits(8, profile) || !r.Bits(16, skipped) || !r.Ue(id)) {
        return false;
    }
    chroma = 1;
    luma = croma = 0;
    static const uint32_t kChromaProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                               118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kChromaProfiles), std::end(kChromaProfiles), profile) ==
        std::end(kChromaProfiles)) {
        return true;
    }
    uint32_t separatePlanes;
    // The separate planes flag is in the stream only for chroma format 3; reading it for another
    // would shift both depths by one bit.
    return r.Ue(chroma) && chroma <= 3 && (chroma != 3 || r.Bit(separatePlanes)) && r.Ue(luma) &&
           luma <= 7 && r.Ue(croma) && croma <= 7;
}

// Sorts the units into SPS and PPS, drops the other types, and writes the fixed header, both lists
// and, for the profiles that need it, the chroma tail. An empty result means no record could be
// made.
std::vector<uint8_t> AvcRecord(const std::vector<Unit>& units) {
    std::vector<Unit> sps, pps;
    for (const Unit& u : units) {
        const unsigned type = u.data[0] & 0x1F;
        // The header below copies bytes 1 to 3 of the first SPS, hence the minimum of four; a
        // larger unit than 0xFFFF would not fit its 16-bit size.
        if ((type == 7 || type == 8) && (u.size > 0xFFFF || (type == 7 && u.size < 4))) {
            return {};
        }
        if (type == 7) {
            sps.push_back(u);
        } else if (type == 8) {
            pps.push_back(u);
        }
    }
    // The SPS count has five bits in the record and the PPS count a whole byte.
    if (sps.empty() || sps.size() > 31 || pps.empty() || pps.size() > 255) {
        return {};
    }
    const uint8_t* first = sps.front().data;
    // The low two bits of 0xFF hold the length size minus one, 3 for 4-byte lengths. One SPS makes
    // the last byte 0xE1.
    std::vector<uint8_t> out = {1,        first[1], first[2],
                                first[3], 0xFF,     static_cast<uint8_t>(0xE0 | sps.size())};
    PutUnits(out, sps);
    out.push_back(static_cast<uint8_t>(pps.size()));
    PutUnits(out, pps);
    const uint8_t profile = first[1];
    if (profile != 66 && profile != 77 && profile != 88) {  // not Baseline, Main, Extended
        uint32_t chroma, luma, croma;
        if (!AvcChroma(sps.front(), chroma, luma, croma)) {
            return {};
        }
        // The unused high bits of these bytes are reserved as ones: 4:2:0 at 8 bits gives FD F8
        // F8.
        out.push_back(static_cast<uint8_t>(0xFC | chroma));
        out.push_back(static_cast<uint8_t>(0xF8 | luma));
        out.push_back(static_cast<uint8_t>(0xF8 | croma));
        out.push_back(0);  // no SPS extensions
    }
    return out;
}

// hvcC's fields, combined over the VPS and SPS units as they come.
struct HevcFields {
    // The two flag sets start as all ones because each unit is ANDed in, leaving what all of them
    // share; tier, profile, level and layers start at zero and grow by maximum.
    uint32_t profileSpace = 0, tier = 0, profile = 0, level = 0;
    uint32_t compatibility = 0xFFFFFFFF;
    uint64_t constraints = 0xFFFFFFFFFFFF;
    uint32_t chroma = 1, luma = 0, croma = 0;
    uint32_t temporalLayers = 0, temporalIdNested = 0;
};

// profile_tier_level(1, maxSubLayersMinus1): the general part into f, the
// sub-layers' skipped.
bool HevcProfile(BitReader& r, uint32_t maxSubLayersMinus1, HevcFields& f) {
    uint32_t space, tier, profile, compatibility, high, low, level;
    if (!r.Bits(2, space) || !r.Bits(1, tier) || !r.Bits(5, profile) ||
        !r.Bits(32, compatibility) || !r.Bits(16, high) || !r.Bits(32, low) || !r.Bits(8, level)) {
        return false;
    }
    f.profileSpace = space;
    // A level counts within its tier, so a higher tier replaces it even with a smaller number:
    // level 120 at tier 0, then 93 at tier 1, gives 93. This must run before f.tier is updated.
    f.level = f.tier < tier ? level : std::max(f.level, level);
    f.tier = std::max(f.tier, tier);
    f.profile = std::max(f.profile, profile);
    f.compatibility &= compatibility;
    // The 48 constraint bits were read as 16 and 32, since one Bits call gives 32 at most.
    f.constraints &= uint64_t{high} << 32 | low;
    uint32_t present[8] = {}, skipped;
    // The presence flags of all sub-layers come before any sub-layer's data, so they are kept for
    // the loop further down.
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (!r.Bits(2, present[i])) {
            return false;
        }
    }
    // With any sub-layers, the flags are padded to eight pairs: two sub-layers leave 12 bits to
    // skip.
    if (maxSubLayersMinus1 > 0 && !r.Bits(2 * (8 - maxSubLayersMinus1), skipped)) {
        return false;
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        // A sub-layer's profile takes 88 bits, skipped as 32, 32 and 24; its level takes 8 more.
        for (unsigned bits = (present[i] & 2) != 0 ? 88 : 0; bits > 0;
             bits -= std::min(bits, 32u)) {
            if (!r.Bits(std::min(bits, 32u), skipped)) {
                return false;
            }
        }
        if ((present[i] & 1) != 0 && !r.Bits(8, skipped)) {
            return false;
        }
    }
    return true;
}

// Reads past the two-byte NAL unit header to the sub-layer count, then the profile. HevcRecord
// passes only units of at least three bytes, so the size cannot wrap below zero.
bool HevcVps(const Unit& u, HevcFields& f) {
    BitReader r(u.data + 2, u.size - 2);
    uint32_t skipped, subLayers;
    if (!r.Bits(12, skipped) || !r.Bits(3, subLayers) || subLayers > 6 || !r.Bits(17, skipped)) {
        return false;
    }
    f.temporalLayers = std::max(f.temporalLayers, subLayers + 1);
    return HevcProfile(r, subLayers, f);
}

// Walks the SPS field by field up to the bit depths, as each variable-length code must be read to
// find the next. Profile fields combine with those of earlier units, while chroma, depths and the
// nesting flag come from the last SPS.
bool HevcSps(const Unit& u, HevcFields& f) {
    BitReader r(u.data + 2, u.size - 2);
    uint32_t skipped, subLayers, window, chroma, luma, croma;
    if (!r.Bits(4, skipped) || !r.Bits(3, subLayers) || subLayers > 6 ||
        !r.Bit(f.temporalIdNested)) {
        return false;
    }
    f.temporalLayers = std::max(f.temporalLayers, subLayers + 1);
    // After the profile come the set's id, the chroma format, the width and height, and the flag
    // for a cropping window.
    if (!HevcProfile(r, subLayers, f) || !r.Ue(skipped) || !r.Ue(chroma) || chroma > 3 ||
        (chroma == 3 && !r.Bit(skipped)) || !r.Ue(skipped) || !r.Ue(skipped) || !r.Bit(window)) {
        return false;
    }
    // The window's four offsets are present only when its flag is set.
    for (int i = 0; i < (window != 0 ? 4 : 0); ++i) {
        if (!r.Ue(skipped)) {
            return false;
        }
    }
    if (!r.Ue(luma) || luma > 7 || !r.Ue(croma) || croma > 7) {
        return false;
    }
    f.chroma = chroma;
    f.luma = luma;
    f.croma = croma;
    return true;
}

// Parses the VPS and SPS units into shared fields while sorting all three kinds, then writes the
// fixed header and the arrays. One unreadable VPS or SPS voids the whole record.
std::vector<uint8_t> HevcRecord(const std::vector<Unit>& units) {
    std::vector<Unit> arrays[3];  // VPS, SPS, PPS: a decoder reads them in this order
    HevcFields f;
    for (const Unit& u : units) {
        // A unit too short for its header and a payload byte counts as type 0 and is passed over.
        const unsigned type = u.size >= 3 ? (u.data[0] >> 1) & 0x3F : 0;
        if (type < 32 || type > 34) {
            continue;
        }
        // A PPS is only checked for size and copied, as no header field comes from it.
        if (u.size > 0xFFFF || (type == 32 && !HevcVps(u, f)) || (type == 33 && !HevcSps(u, f))) {
            return {};
        }
        arrays[type - 32].push_back(u);
    }
    const size_t most[3] = {16, 16, 64};
    // Every kind needs at least one unit, within its limit.
    for (int i = 0; i < 3; ++i) {
        if (arrays[i].empty() || arrays[i].size() > most[i]) {
            return {};
        }
    }
    std::vector<uint8_t> out = {
        1, static_cast<uint8_t>(f.profileSpace << 6 | f.tier << 5 | f.profile)};
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(f.compatibility >> shift));
    }
    // Six bytes, most significant first, for the 48 constraint bits.
    for (int shift = 40; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(f.constraints >> shift));
    }
    out.push_back(static_cast<uint8_t>(f.level));
    Put16(out, 0xF000);   // min_spatial_segmentation_idc unknown
    out.push_back(0xFC);  // parallelismType unknown
    out.push_back(static_cast<uint8_t>(0xFC | f.chroma));
    out.push_back(static_cast<uint8_t>(0xF8 | f.luma));
    out.push_back(static_cast<uint8_t>(0xF8 | f.croma));
    Put16(out, 0);  // avgFrameRate unknown
    // constantFrameRate unknown, the layers, 4-byte lengths.
    out.push_back(static_cast<uint8_t>(f.temporalLayers << 3 | f.temporalIdNested << 2 | 3));
    // The number of arrays that follow.
    out.push_back(3);
    for (int i = 0; i < 3; ++i) {
        // The array's NAL unit type, 32 to 34. The top bit stays clear, so the record does not
        // claim to hold every set of that type.
        out.push_back(static_cast<uint8_t>(32 + i));
        Put16(out, arrays[i].size());
        PutUnits(out, arrays[i]);
    }
    return out;
}

}  // namespace

// The storage lives here because the units point into it until the record has been built; the
// record itself holds copies.
std::vector<uint8_t> ConfigRecord(VideoCodec codec, const uint8_t* sets, size_t n) {
    std::vector<uint8_t> storage;
    const std::vector<Unit> units = Units(sets, n, storage);
    return codec == VideoCodec::H265 ? HevcRecord(units) : AvcRecord(units);
}

}  // namespace qzmedia
