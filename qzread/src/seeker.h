// The seeker's state (qzread.h, "Random access"): a window on the source
// that the host's QZR_ReadAt fills, packets recognised in it by the parsers'
// heads, and walks over the frames from any offset with the rule for frame
// times.
//
// A walk that starts at offset 0 times every frame as a reading from the
// start does. One that starts further on first resynchronises on a packet
// start, and its times only hold from a change of second it meets (the
// start of a run) that a reading from the start makes at the same frame:
// before that it cannot know how far into its second it began, and its times
// are early by that much. (Whether a frame goes on with its run can rest on
// a count of the run's frames, which a walk from inside does not know: Sh
// frames with a later frame's time, B-frames of the second before. It keeps
// what a reading from the start can be in, runs whose counts it bounds from
// below and from above, and holds from where one is left; see Bounds in
// seeker.cpp.) The searches start their walks far enough back for a run to
// begin before what they look for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "access_units.h"
#include "qzread.h"
#include "reader_limits.h"

namespace qzread {

// One frame a walk met (with audio only: one audio packet that carries a
// time).
struct Met {
    uint64_t offset = 0;  // of the packet to start reading at
    uint32_t skip = 0;    // Sh: bytes of that packet's payload before the frame
    bool key = false;
    bool synced = false;     // its time is the one a reading from the start gives
    int64_t second = 0;      // its packed second
    int64_t time = 0;        // by the rule (early when not synced)
    uint32_t step = 0;       // its duration, milliseconds
    uint32_t perSecond = 0;  // frames in a second by the rate it goes by
    QZR_FrameClock before{};
};

}  // namespace qzread

struct QZR_Seeker {
    QZR_Seeker(int format, QZR_ReadAt readAt, void* opaque, uint64_t size, uint8_t* window);
    ~QZR_Seeker();
    QZR_Seeker(const QZR_Seeker&) = delete;
    QZR_Seeker& operator=(const QZR_Seeker&) = delete;

    void SetSize(uint64_t size);
    int Format() const { return format; }
    uint64_t BytesRead() const { return bytesRead; }
    int Span(QZR_Span& span);
    // The last key frame at or before time (keyFrame), or the first frame at
    // or after it.
    int Seek(int64_t time, bool keyFrame, QZR_SeekPoint& point);
    int Index(QZR_SeekPoint* points, size_t capacity, size_t& count);

  private:
    enum class At { Packet, Bad, End };
    struct Probe {
        uint64_t offset;
        int64_t second;
    };

    int Prepare();
    int SeekOnce(int64_t time, bool keyFrame, QZR_SeekPoint& point);
    bool Fetch(uint64_t at, size_t need, size_t read, const uint8_t*& p, size_t& n);
    bool ReadBytes(uint64_t at, size_t n, uint8_t* out);
    At PacketAt(uint64_t at, QZR_Packet& packet, size_t read);
    bool Resync(uint64_t from, uint64_t& found);
    template <class F>
    int Walk(uint64_t from, uint64_t limit, F&& met, size_t step = qzread::kSeekerStepRead);
    bool Timed(const QZR_Packet& packet) const;
    int ProbeAt(uint64_t from, uint64_t limit, Probe& probe, bool& found);
    int Edges();
    template <class Keep>
    int Search(uint64_t from, int64_t time, Keep& keep, bool& stepsBack, qzread::Met* past,
               const qzread::Met* until, qzread::Met* firstSynced, bool* haveFirstSynced,
               bool* sawAtOrBefore);
    int Bisect(int64_t wanted, uint64_t& lo, int64_t& loSecond, uint64_t hi, Probe* probes,
               size_t& probeCount, bool& disorder);
    static void Point(const qzread::Met& met, uint32_t flags, QZR_SeekPoint& point);

    int format;
    const QZR_ReadAt readAt;
    void* const opaque;
    uint64_t size;
    uint64_t bytesRead = 0;
    int error = 0;  // QZR_ERR_READ once a read failed, for the call under way

    // The window: the source's bytes [windowAt, windowAt + windowLen).
    uint8_t* const window;
    uint64_t windowAt = 0;
    size_t windowLen = 0;

    // Sh: the codec of the stream's head, that walks from inside it start
    // with; none once a walk found it mistaken.
    qzread::AccessUnits::Codec primeCodec = qzread::AccessUnits::kUnknown;
    qzread::AccessUnits::Codec walkCodec = qzread::AccessUnits::kUnknown;  // the last walk's
    bool mixedCodecs = false;

    uint32_t headRun = 0;    // frames in the stream's first run; 0: not known (see Edges)
    bool audioOnly = false;  // TOLV with no video at its head: sought by audio
    bool modeKnown = false;
    bool haveEdges = false;  // span and disorder hold for this size
    QZR_Span span{};
    bool disorder = false;  // times seen out of order
};
