// Annex B video as the demuxer meets it: which codec a stream holds, where
// its access units begin (to cut the continuous Sh video stream back into
// frames), and what an access unit is (a key frame, one with B slices).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace qzmedia {

enum class Codec { Unknown, H264, H265 };

// Whether a three-byte start code (00 00 01) is at p.
bool StartCodeAt(const uint8_t* p);

// The codec of the first NAL unit in [p, p + n), as media/parameter_sets.h
// probes it.
Codec SniffCodec(const uint8_t* p, size_t n);

// What H.265 slice headers need from the picture parameter sets.
struct SliceHeaderSets {
    uint8_t extraSliceHeaderBits[64] = {};
};

struct AccessUnitInfo {
    bool key = false;     // an IDR picture (H.264) or an IRAP picture (H.265)
    bool bSlice = false;  // holds a B slice: decode and display order may differ
    bool vcl = false;     // holds a slice at all
};

// Reads the NAL units of one access unit; learns H.265 parameter sets on the way.
AccessUnitInfo AnalyseAccessUnit(Codec codec, const uint8_t* p, size_t n, SliceHeaderSets& sets);

// Whether a byte stream ends in the filler data and end-of-stream units that
// complete a Sh recording (common/sh_stream_end.h); *unitsAt is then where
// the filler unit starts.
bool FindShStreamEnd(Codec codec, const uint8_t* p, size_t n, size_t* unitsAt);

// Cuts a continuous Annex B byte stream, pushed in pieces of any size, into
// access units: one ends where a NAL unit that can only begin an access unit
// follows a slice of it (an access unit delimiter, a parameter set, SEI, the
// first slice of a picture). Each piece carries a mark (its frame time and
// rate); an access unit gets the mark of the piece its first byte came in,
// and says whether it ends before that piece does (inside: a Sh frame whose
// packet carries a later frame's time).
// Each pushed byte is copied once, into the splitter's buffer; a View lends
// an access unit from there, so that it can go straight into the packet it
// is sent in.
class AccessUnitSplitter {
  public:
    struct Mark {
        uint32_t packedTime = 0;
        uint32_t frameRate = 0;
    };
    struct Unit {
        std::vector<uint8_t> bytes;
        Mark mark;
        uint64_t at = 0;      // stream position of its first byte, as View::at
        bool inside = false;  // ends before the piece its first byte came in
    };
    // An access unit in the splitter's buffer, valid until the next Push,
    // TakeEnded, Finish, Resync or Reset.
    struct View {
        const uint8_t* data = nullptr;
        size_t size = 0;
        uint64_t at = 0;  // stream position of its first byte (bytes pushed before it)
        Mark mark;
        bool inside = false;
    };

    // Longer than any frame a writer accepts; a run without a boundary beyond
    // it is not video and is dropped.
    static constexpr size_t kMaxUnit = 4 * 1024 * 1024;

    void SetCodec(Codec codec) { m_codec = codec; }
    void Push(const uint8_t* p, size_t n, const Mark& mark);
    // The next complete access unit; false when none is complete. The Unit
    // form takes the splitter's buffer where the unit is all it holds of
    // units, and copies it out otherwise.
    bool Next(View& out);
    bool Next(Unit& out);
    // Whether the Unit form of Next takes the next unit without copying it
    // (its bytes come in the buffer they were gathered in); false when none
    // is complete.
    bool NextTakesBuffer() const { return m_ready.size() == 1 && m_ready.front().offset == 0; }
    // The access unit being gathered when it ends in the end-of-stream unit
    // that completes a Sh recording: it is whole, as nothing follows it.
    bool TakeEnded(Unit& out);
    // The stream ended: the bytes left as the last access unit (false when
    // they hold no slice, and are dropped). The View form lends the bytes
    // left in either case (none while waiting for an access unit to begin).
    bool Finish(View& out);
    bool Finish(Unit& out);
    // Bytes were lost: drops the access unit being gathered and waits for the
    // next one to begin. Returns how many bytes were dropped.
    size_t Resync();
    void Reset();
    size_t Dropped() const { return m_dropped; }
    // Of those, the bytes that were not just filler data and zeros (a clip's
    // first chunk holds those before its key frame): the tail of a frame.
    size_t DroppedData() const { return m_droppedData; }

  private:
    struct Ready {
        size_t offset, size;  // in m_buf
        Mark mark;
        bool inside;
    };
    Mark MarkAt(uint64_t at) const;
    // Ends the first n bytes of the access unit being gathered: as a unit
    // ready to go (ready), or dropped.
    void TakeFront(size_t n, bool ready);
    // Lets go of the bytes before the first unit not yet taken.
    void Compact();
    size_t Gathered() const { return m_buf.size() - m_start; }
    static void Copy(const View& view, Unit& out);

    Codec m_codec = Codec::Unknown;
    std::vector<uint8_t> m_buf;  // units lent or ready, then the one being gathered
    size_t m_start = 0;          // where in m_buf the access unit being gathered starts
    uint64_t m_bufAt = 0;        // stream position of m_buf[0]
    uint64_t m_pushed = 0;       // bytes pushed so far
    size_t m_scan = 0;           // where the start-code search goes on in m_buf
    bool m_haveSlice = false;    // the access unit being gathered holds a slice
    bool m_waiting = true;       // dropping bytes until an access unit begins
    size_t m_dropped = 0;
    size_t m_droppedData = 0;
    std::deque<std::pair<uint64_t, Mark>> m_marks;  // (position, mark) of each piece
    std::deque<Ready> m_ready;
};

}  // namespace qzmedia
