// Codec sniffing, access-unit analysis and cutting of Annex B video (access_unit.h).
#include "media/access_unit.h"

#include <algorithm>
#include <optional>

#include "media/bit_reader.h"
#include "media/parameter_sets.h"
#include "media/sh_stream_end.h"
#include "media/start_code.h"

namespace qzmedia {

bool StartCodeAt(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

namespace {

unsigned H264Type(const uint8_t* header) {
    return header[0] & 0x1Fu;
}

unsigned H265Type(const uint8_t* header) {
    return (header[0] >> 1) & 0x3Fu;
}

// Bytes a NAL unit's start must show, after its start code, to tell whether
// it begins an access unit: the header and the first byte of a slice header.
size_t BytesToClassify(Codec codec) {
    return codec == Codec::H265 ? 3 : 2;
}

struct NalClass {
    bool beginsUnit;
    bool slice;
};

NalClass Classify(Codec codec, const uint8_t* h) {
    if (codec == Codec::H265) {
        const unsigned t = H265Type(h);
        if (qzmedia::IsSliceUnit(true, h[0])) {
            return {(h[2] & 0x80) != 0, true};  // first_slice_segment_in_pic_flag
        }
        return {(t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55),
                false};
    }
    const unsigned t = H264Type(h);
    if (qzmedia::IsSliceUnit(false, h[0])) {
        return {(h[1] & 0x80) != 0, true};  // first_mb_in_slice is 0
    }
    return {t == 6 || t == 7 || t == 8 || t == 9 || (t >= 14 && t <= 18), false};
}

}  // namespace

Codec SniffCodec(const uint8_t* p, size_t n) {
    const std::optional<VideoCodec> codec = ProbeVideo(p, n);
    return !codec ? Codec::Unknown : *codec == VideoCodec::H265 ? Codec::H265 : Codec::H264;
}

namespace {

// Whether the NAL unit at nal (n bytes on) is the first slice of its picture:
// first_mb_in_slice 0 (H.264), first_slice_segment_in_pic_flag (H.265).
bool BeginsPicture(Codec codec, const uint8_t* nal, size_t n) {
    if (codec == Codec::H264) {
        return n >= 2 && IsSliceUnit(false, nal[0]) && (nal[1] & 0x80) != 0;
    }
    return n >= 3 && IsSliceUnit(true, nal[0]) && (nal[2] & 0x80) != 0;
}

// Whether Annex B bytes hold only filler data units (H.264 type 12, H.265
// type 38) and zero bytes: what a clip's first chunk holds before its key
// frame.
bool OnlyFillerData(Codec codec, const uint8_t* p, size_t n) {
    size_t i = FindStartCode(p, n, 0);
    for (size_t k = 0; k < i && k < n; ++k) {
        if (p[k] != 0) {
            return false;
        }
    }
    while (i < n) {
        const size_t h = i + 3;
        if (h < n) {
            const unsigned type = codec == Codec::H265 ? (p[h] >> 1) & 0x3Fu : p[h] & 0x1Fu;
            if (type != (codec == Codec::H265 ? 38u : 12u)) {
                return false;
            }
        }
        i = FindStartCode(p, n, h);
    }
    return true;
}

}  // namespace

AccessUnitInfo AnalyseAccessUnit(Codec codec, const uint8_t* p, size_t n, SliceHeaderSets& sets) {
    AccessUnitInfo info;
    for (size_t i = FindStartCode(p, n, 0); i < n;) {
        const size_t h = i + 3;
        // A picture's first slice tells what it is: the search stops there
        // rather than going through its data and the picture's other slices.
        const size_t next = BeginsPicture(codec, p + h, n - h) ? n : FindStartCode(p, n, h);
        const uint8_t* nal = p + h;
        const size_t len = next - h;
        i = next;
        if (codec == Codec::H264 && len >= 2) {
            const unsigned t = H264Type(nal);
            if (t < 1 || t > 5) {
                continue;
            }
            info.vcl = true;
            info.key |= t == 5;
            BitReader r(nal + 1, len - 1);
            uint32_t firstMb, sliceType;
            if (r.Ue(firstMb) && r.Ue(sliceType) && sliceType % 5 == 1) {
                info.bSlice = true;
            }
        } else if (codec == Codec::H265 && len >= 3) {
            const unsigned t = H265Type(nal);
            BitReader r(nal + 2, len - 2);
            if (t == 34) {
                uint32_t pps, sps, dependent, outputFlag, extra;
                if (r.Ue(pps) && r.Ue(sps) && r.Bit(dependent) && r.Bit(outputFlag) &&
                    r.Bits(3, extra) && pps < 64) {
                    sets.extraSliceHeaderBits[pps] = static_cast<uint8_t>(extra);
                }
                continue;
            }
            if (t > 31) {
                continue;
            }
            info.vcl = true;
            const bool irap = t >= 16 && t <= 23;
            info.key |= irap;
            uint32_t first, noOutput, pps, skipped, sliceType;
            if (!r.Bit(first) || first == 0) {
                continue;  // the slice type of a picture's first segment is enough
            }
            if ((irap && !r.Bit(noOutput)) || !r.Ue(pps) || pps >= 64 ||
                !r.Bits(sets.extraSliceHeaderBits[pps], skipped)) {
                continue;
            }
            if (r.Ue(sliceType) && sliceType == 0) {
                info.bSlice = true;
            }
        }
    }
    return info;
}

bool FindShStreamEnd(Codec codec, const uint8_t* p, size_t n, size_t* unitsAt) {
    const std::optional<size_t> at = qzmedia::FindShStreamEnd(
        codec == Codec::H265 ? qzmedia::VideoCodec::H265 : qzmedia::VideoCodec::H264, p, n);
    if (at) {
        *unitsAt = *at;
    }
    return at.has_value();
}

void AccessUnitSplitter::Push(const uint8_t* p, size_t n, const Mark& mark) {
    if (n == 0) {
        return;
    }
    Compact();
    m_marks.emplace_back(m_pushed, mark);
    m_buf.insert(m_buf.end(), p, p + n);
    m_pushed += n;

    const size_t need = BytesToClassify(m_codec);
    for (;;) {
        const size_t i = FindStartCode(m_buf.data(), m_buf.size(), m_scan);
        if (i == m_buf.size()) {
            m_scan = std::max(m_start, m_buf.size() >= 2 ? m_buf.size() - 2 : 0);
            break;
        }
        if (i + 3 + need > m_buf.size()) {
            m_scan = i;
            break;
        }
        const NalClass c = Classify(m_codec, m_buf.data() + i + 3);
        if (c.beginsUnit) {
            // A zero byte before the start code makes it a 4-byte one.
            const size_t begin = i > m_start && m_buf[i - 1] == 0 ? i - 1 : i;
            if (m_waiting) {
                m_dropped += begin - m_start;
                if (!OnlyFillerData(m_codec, m_buf.data() + m_start, begin - m_start)) {
                    m_droppedData += begin - m_start;
                }
                TakeFront(begin - m_start, false);
                m_waiting = false;
                m_haveSlice = false;
            } else if (m_haveSlice) {
                TakeFront(begin - m_start, true);
                m_haveSlice = false;
            }
        }
        if (c.slice && !m_waiting) {
            m_haveSlice = true;
        }
        m_scan = i + 3;
    }
    if (m_waiting && m_scan > m_start + 1) {
        const size_t drop = m_scan - m_start - 1;  // keeps a zero byte of the next start code
        m_dropped += drop;
        m_droppedData += drop;
        TakeFront(drop, false);
    } else if (Gathered() > kMaxUnit) {
        Resync();
    }
}

bool AccessUnitSplitter::Next(View& out) {
    if (m_ready.empty()) {
        return false;
    }
    const Ready& r = m_ready.front();
    out = {m_buf.data() + r.offset, r.size, m_bufAt + r.offset, r.mark, r.inside};
    m_ready.pop_front();
    return true;
}

void AccessUnitSplitter::Copy(const View& view, Unit& out) {
    out.bytes.assign(view.data, view.data + view.size);
    out.mark = view.mark;
    out.at = view.at;
    out.inside = view.inside;
}

bool AccessUnitSplitter::Next(Unit& out) {
    if (m_ready.empty()) {
        return false;
    }
    const Ready r = m_ready.front();
    if (r.offset != 0 || m_ready.size() != 1) {
        View view;
        Next(view);
        Copy(view, out);
        return true;
    }
    // The unit takes the buffer it was gathered in, and what follows it (the
    // rest of the last piece) begins a buffer of the next unit's likely size:
    // each byte is copied once, when it is pushed.
    std::vector<uint8_t> next;
    next.reserve(std::min(kMaxUnit, std::max<size_t>(r.size + r.size / 2, 64 * 1024)));
    next.assign(m_buf.begin() + static_cast<std::ptrdiff_t>(r.size), m_buf.end());
    m_buf.resize(r.size);
    out.bytes.swap(m_buf);
    m_buf.swap(next);
    out.mark = r.mark;
    out.at = m_bufAt;
    out.inside = r.inside;
    m_ready.pop_front();
    m_bufAt += r.size;
    m_start -= r.size;
    m_scan -= r.size;
    return true;
}

bool AccessUnitSplitter::TakeEnded(Unit& out) {
    size_t at = 0;
    if (m_waiting || !m_haveSlice ||
        !FindShStreamEnd(m_codec, m_buf.data() + m_start, Gathered(), &at)) {
        return false;
    }
    const View view{m_buf.data() + m_start, Gathered(), m_bufAt + m_start,
                    MarkAt(m_bufAt + m_start)};
    Copy(view, out);
    TakeFront(Gathered(), false);
    m_haveSlice = false;
    m_waiting = true;  // whatever follows begins afresh
    return true;
}

bool AccessUnitSplitter::Finish(View& out) {
    Compact();
    const bool complete = !m_waiting && m_haveSlice && Gathered() != 0;
    out = {m_buf.data() + m_start, Gathered(), m_bufAt + m_start, MarkAt(m_bufAt + m_start)};
    if (!complete) {
        m_dropped += Gathered();
        m_droppedData += Gathered();
    }
    m_start = m_buf.size();
    m_scan = m_buf.size();
    m_haveSlice = false;
    m_waiting = true;
    return complete;
}

bool AccessUnitSplitter::Finish(Unit& out) {
    View view;
    const bool complete = Finish(view);
    if (complete) {
        Copy(view, out);
    }
    return complete;
}

size_t AccessUnitSplitter::Resync() {
    const size_t dropped = Gathered();
    m_dropped += dropped;
    m_droppedData += dropped;
    TakeFront(dropped, false);
    m_haveSlice = false;
    m_waiting = true;
    return dropped;
}

void AccessUnitSplitter::Reset() {
    const Codec codec = m_codec;
    *this = AccessUnitSplitter{};
    m_codec = codec;
}

AccessUnitSplitter::Mark AccessUnitSplitter::MarkAt(uint64_t at) const {
    Mark m;
    for (const auto& [pos, mark] : m_marks) {
        if (pos > at) {
            break;
        }
        m = mark;
    }
    return m;
}

void AccessUnitSplitter::TakeFront(size_t n, bool ready) {
    if (ready) {
        // Inside its piece when the next piece (if any yet) starts after its
        // end; marks before the unit's piece are gone already.
        const uint64_t at = m_bufAt + m_start;
        bool inside = at + n < m_pushed;
        for (const auto& [pos, mark] : m_marks) {
            if (pos > at && pos <= at + n) {
                inside = false;
                break;
            }
        }
        m_ready.push_back({m_start, n, MarkAt(at), inside});
    }
    m_start += n;
    m_scan = std::max(m_scan, m_start);
    while (m_marks.size() >= 2 && m_marks[1].first <= m_bufAt + m_start) {
        m_marks.pop_front();
    }
}

void AccessUnitSplitter::Compact() {
    // Only what follows the last unit taken is moved: part of one piece.
    const size_t keep = m_ready.empty() ? m_start : m_ready.front().offset;
    if (keep == 0) {
        return;
    }
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(keep));
    m_bufAt += keep;
    m_start -= keep;
    m_scan -= keep;
    for (Ready& r : m_ready) {
        r.offset -= keep;
    }
}

}  // namespace qzmedia
