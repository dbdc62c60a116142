// The seeker (seeker.h): reading the source through the host, walks over its
// frames, the span from head and tail, the bisection and the key-frame index.
#include "seeker.h"

#include <algorithm>
#include <cstring>

#include "detect.h"
#include "frame_time.h"
#include "parsers/parse.h"
#include "parsers/tolv_parser.h"
#include "reader_limits.h"

using namespace qzread;

namespace {

constexpr size_t kWindow = kSeekerWindow;
// A read for a packet's head when looking for a start: a few small packets
// at once, and little wasted before a large one's payload.
constexpr size_t kHeadRead = 8 * 1024;
constexpr size_t kStepRead = kSeekerStepRead;
// The bisection narrows the offsets to this much before walking, and a seek
// that finds no key frame there first steps back this far.
constexpr uint64_t kBisectSpan = 256 * 1024;
// Sh's walks read every byte while its probes read one packet: its bisection
// narrows further.
constexpr uint64_t kShBisectSpan = 16 * 1024;
// A bisection's probe in Sh is a video packet, not a frame: its walk starts
// this much before it, so as to meet the start of a frame in the second
// before the one it is after (from there on its times hold).
constexpr uint64_t kShLead = 64 * 1024;
// The probes one seek keeps for the order of times.
constexpr size_t kMaxProbes = 64;
// The tail read starts at this much and doubles until it holds a run's start.
constexpr uint64_t kTailFirst = 64 * 1024;
// The head and tail reads go at most this far (a New stream with no key frame
// in 16 MiB, audio only in New or Sh).
constexpr uint64_t kEdgeLimit = 16 * 1024 * 1024;
// TOLV with no video packet in this much of its head is sought by audio.
constexpr uint64_t kModeLook = 1024 * 1024;
// Times are checked for order at this many offsets spread over the source,
// once for each size: a join or a clock set back that spans one of the gaps
// between them shows.
constexpr size_t kOrderProbes = 16;

// The bytes ParseHead needs to decide a head of the format.
size_t HeadBytes(int format) {
    switch (format) {
        case QZR_FORMAT_TOLV: return kTolvHeader + kTolvVideoExtension;
        case QZR_FORMAT_NEW: return kNewKeyHeader;
        default: return kShPacket;  // a Sh video packet is checked whole
    }
}

// Walk's status when a walk primed with the codec met before found another:
// the question is asked again with no priming.
constexpr int kMisprimed = 1;

int64_t FloorSecond(int64_t ms) {
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

}  // namespace

QZR_Seeker::QZR_Seeker(int format, QZR_ReadAt readAt, void* opaque, uint64_t size, uint8_t* window)
    : format(format), readAt(readAt), opaque(opaque), size(size), window(window) {}

QZR_Seeker::~QZR_Seeker() {
    delete[] window;
}

void QZR_Seeker::SetSize(uint64_t newSize) {
    if (newSize < size) {
        windowLen = 0;  // (the source was replaced: nothing read before holds)
        modeKnown = false;
        primeCodec = AccessUnits::kUnknown;
        mixedCodecs = false;
    }
    if (newSize != size) {
        haveEdges = false;
    }
    if (size < kModeLook) {
        modeKnown = false;  // decided from less than a full look
    }
    size = newSize;
}

// Makes the window hold the source from `at` on, at least `need` bytes of it
// or up to the source's end, reading `read` bytes (at most the window) when
// it must read. p and n give the window's bytes from at; n is below need only
// at the end.
bool QZR_Seeker::Fetch(uint64_t at, size_t need, size_t read, const uint8_t*& p, size_t& n) {
    p = window;
    n = 0;
    if (at >= size) {
        return true;
    }
    const uint64_t left = size - at;
    const size_t want = need < left ? need : static_cast<size_t>(left);
    const bool inside = at >= windowAt && at - windowAt <= windowLen;
    if (!inside || windowLen - static_cast<size_t>(at - windowAt) < want) {
        size_t ask = read > want ? read : want;
        ask = ask < kWindow ? ask : kWindow;
        ask = ask < left ? ask : static_cast<size_t>(left);
        size_t got = 0;
        windowLen = 0;
        if (readAt(opaque, at, window, ask, &got) != 0 || got > ask) {
            error = QZR_ERR_READ;
            return false;
        }
        bytesRead += got;
        windowAt = at;
        windowLen = got;
        if (got < ask) {
            size = at + got;  // the source ends sooner than said
        }
    }
    const size_t from = static_cast<size_t>(at - windowAt);
    p = window + from;
    n = windowLen - from;
    return true;
}

bool QZR_Seeker::ReadBytes(uint64_t at, size_t n, uint8_t* out) {
    if (at >= windowAt && at - windowAt <= windowLen && windowLen - (at - windowAt) >= n) {
        std::memcpy(out, window + (at - windowAt), n);
        return true;
    }
    size_t got = 0;
    if (readAt(opaque, at, out, n, &got) != 0 || got > n) {
        error = QZR_ERR_READ;
        return false;
    }
    bytesRead += got;
    return got == n;
}

// The packet at `at`, decided from its head (and a TOLV trailer): End when the
// source ends inside it, or a read failed (error says which).
QZR_Seeker::At QZR_Seeker::PacketAt(uint64_t at, QZR_Packet& pk, size_t read) {
    const uint8_t* p;
    size_t n;
    if (!Fetch(at, HeadBytes(format), read, p, n) || n == 0) {
        return At::End;
    }
    QZR_Problem pr;
    const Outcome o = ParseHead(format, p, n, at + n >= size, at, pk, pr);
    if (o.kind == Outcome::NeedMore ||
        (o.kind == Outcome::Damaged && pr.kind == QZR_PROBLEM_TRUNCATED)) {
        return At::End;  // not all written yet
    }
    if (o.kind != Outcome::Packet) {
        return At::Bad;
    }
    if (pk.size > size - at) {
        return At::End;
    }
    if (format == QZR_FORMAT_TOLV) {
        uint8_t trailer[kTolvTrailer];
        if (!ReadBytes(at + pk.size - kTolvTrailer, kTolvTrailer, trailer)) {
            return At::End;
        }
        if (CheckTolvTrailer(trailer, at, pk.size, pr).kind != Outcome::Packet) {
            return At::Bad;
        }
    }
    return At::Packet;
}

// The first offset at or after `from` where a packet starts that the next
// packet, or the end, follows: one packet alone may be payload bytes that
// look like one. False when there is none.
bool QZR_Seeker::Resync(uint64_t from, uint64_t& found) {
    uint64_t pos = from;
    // A start is usually near: a small read first, then larger ones.
    for (size_t read = kHeadRead;; read = read * 2 < kWindow ? read * 2 : kWindow) {
        const uint8_t* p;
        size_t n;
        if (!Fetch(pos, read, read, p, n) || n < 4) {
            return false;
        }
        const size_t i = FindStart(format, p, n);
        if (i == n - 3) {
            if (pos + n >= size) {
                return false;
            }
            pos += n - 3;
            continue;
        }
        const uint64_t candidate = pos + i;
        QZR_Packet pk, next;
        if (PacketAt(candidate, pk, kHeadRead) == At::Packet &&
            PacketAt(candidate + pk.size, next, kStepRead) != At::Bad && error == 0) {
            found = candidate;
            return true;
        }
        if (error != 0) {
            return false;
        }
        pos = candidate + 1;
    }
}

// Whether a packet carries the time the seeker goes by.
bool QZR_Seeker::Timed(const QZR_Packet& pk) const {
    if ((pk.fields & QZR_HAS_TIME) == 0) {
        return false;
    }
    return audioOnly ? pk.kind == QZR_KIND_AUDIO : pk.kind != QZR_KIND_AUDIO;
}

namespace {

// What a reading from the start can be in at a walk's frame, for a walk from
// inside: a few runs, each a pair of clocks alike but for the count of its
// frames, which lies between theirs. The rule goes on with a run for fewer
// frames of it, never more, so where both clocks of a pair start a run at a
// frame, so does every clock between; where only the lower goes on, the
// pair splits into the run started (known) and the run gone on with (its
// count bounded from above by the most the rule goes on with). Known once
// one run is left, known whole: from there the walk's clock is the
// reading's. (The first run's lower clock is the walk's own, and stays.)
class Bounds {
  public:
    // The walk's first frame, timed by a fresh clock: the reading from the
    // start either started a run there or went on with one (that second's,
    // or, for a frame shown before the run's first frame, the next second's
    // within the reorder window), of a count and time not known.
    void Begin(const QZR_FrameClock& started) {
        count = 0;
        lost = false;
        Add(started, false);
        FillRun(runs[0].upper);
        QZR_FrameClock next = started, nextUpper = started;
        OfReorderedRun(next, 1);
        OfReorderedRun(nextUpper, kReorderWindow + 1);
        Add(next, false);
        runs[1].upper = nextUpper;
    }

    void Frame(uint32_t fields, uint32_t packed, uint32_t videoClock, uint32_t rate) {
        const size_t n = count;
        for (size_t i = 0; i < n && !lost; ++i) {
            Run& r = runs[i];
            const QZR_FrameClock lowerBefore = r.lower;
            const uint32_t upperCount = RunCount(r.upper);
            bool lowerStarted = false, upperStarted = false;
            TimeFrame(r.lower, fields, packed, videoClock, rate, lowerStarted);
            TimeFrame(r.upper, fields, packed, videoClock, rate, upperStarted);
            if (lowerStarted && upperStarted) {
                r.known = true;  // (the two are one clock now)
            } else if (upperStarted) {
                // The run gone on with held at most as many frames as the
                // rule goes on with.
                const QZR_FrameClock started = r.upper;
                r.upper = lowerBefore;
                SetRunCount(r.upper, MostGoingOn(lowerBefore, upperCount, fields, packed, rate));
                TimeFrame(r.upper, fields, packed, videoClock, rate, upperStarted);
                Add(started, true);
            } else if (lowerStarted) {
                lost = true;  // (the rule goes on with more frames, never)
            }
        }
        // Runs known alike are one.
        for (size_t i = 0; i < count; ++i) {
            for (size_t j = i + 1; j < count;) {
                if (Same(runs[i], runs[j])) {
                    runs[j] = runs[--count];
                } else {
                    ++j;
                }
            }
        }
    }

    bool Known() const { return !lost && count == 1 && runs[0].known; }

  private:
    struct Run {
        QZR_FrameClock lower, upper;
        bool known;  // the clocks are one and its time holds
    };

    // (Two runs alike but for times not known are one too: either time.)
    static bool Same(const Run& a, const Run& b) {
        return a.known == b.known && std::memcmp(&a.lower, &b.lower, sizeof a.lower) == 0 &&
               std::memcmp(&a.upper, &b.upper, sizeof a.upper) == 0;
    }

    void Add(const QZR_FrameClock& c, bool known) {
        if (count == kRuns) {
            lost = true;  // (never seen: a walk's times then hold nowhere)
            return;
        }
        runs[count++] = {c, c, known};
    }

    static constexpr size_t kRuns = 16;
    Run runs[kRuns];
    size_t count = 0;
    bool lost = false;
};

}  // namespace

// Walks the frames of packets starting in [from, limit), calling met(const
// Met&) for each with a time, in stream order, until it returns false.
// Heads are read `step` bytes at a time. Returns QZR_OK or QZR_ERR_READ.
template <class F>
int QZR_Seeker::Walk(uint64_t from, uint64_t limit, F&& met, size_t step) {
    const bool fromStart = from == 0;
    // From the start the rule's own clock. From inside, `clock` counts the
    // first run from the walk's first frame, and `bounds` holds what a
    // reading from the start can be in (see Bounds): the walk's times hold
    // once they narrow to one state.
    QZR_FrameClock clock{};
    if (fromStart) {
        clock.firstRun = headRun;
    }
    Bounds bounds;
    bool begun = fromStart;  // from inside: a frame that carries its own time came
    uint32_t runs = 0;
    bool stop = false;
    AccessUnits units;
    if (!fromStart && !mixedCodecs) {
        units.Prime(primeCodec);
    }
    auto done = [&](int status) {
        walkCodec = units.Known();
        if (status == QZR_OK && units.Misprimed()) {
            mixedCodecs = true;  // (recordings of both codecs joined)
            return kMisprimed;
        }
        return status;
    };
    bool haveNumber = false;
    uint32_t lastNumber = 0;
    bool haveAudioSecond = false;
    int64_t audioSecond = 0;

    auto frame = [&](uint64_t offset, uint32_t skip, bool key, uint32_t fields, uint32_t packed,
                     uint32_t videoClock, uint32_t rate) {
        if (stop) {
            return;
        }
        if (!begun) {
            // A frame with a later frame's time may belong to the second
            // before its packet's, by a count of frames not seen.
            if ((fields & QZR_LATER_TIME) != 0) {
                return;
            }
            begun = true;
        }
        Met m;
        m.before = clock;
        const bool first = !Running(clock);
        const int64_t t = QZR_FrameTime(&clock, fields, packed, videoClock, rate);
        if (t == QZR_NO_TIME) {
            return;
        }
        bool synced = fromStart;
        if (!fromStart) {
            if (first) {
                bounds.Begin(clock);
            } else {
                bounds.Frame(fields, packed, videoClock, rate);
            }
            synced = bounds.Known();
        }
        m.offset = offset;
        m.skip = skip;
        m.key = key;
        m.synced = synced;
        m.second = clock.second;
        m.time = t;
        m.step = StepOf(clock);
        m.perSecond = FramesPerSecond(clock);
        stop = !met(static_cast<const Met&>(m));
    };

    // Sh: a unit is timed once the next one's start shows whether it ends
    // inside the packet it starts in.
    struct Pending {
        ChunkRef chunk;
        uint32_t skip = 0;
        bool key = false;
    } pending;
    bool havePending = false;
    auto flushUnit = [&](bool later) {
        if (havePending) {
            havePending = false;
            const ChunkRef& c = pending.chunk;
            frame(c.offset, pending.skip, pending.key, c.fields | (later ? QZR_LATER_TIME : 0),
                  c.packedTime, 0, c.frameRate);
        }
    };
    // The stream broke or ended: the unit open runs to the end of the last packet.
    auto breakUnits = [&]() {
        flushUnit(false);
        units.Break();
    };

    uint64_t pos = from;
    bool inStep = false;  // pos is a packet start met in order, no resync needed
    while (!stop) {
        if (!inStep) {
            if (!Resync(pos, pos)) {
                if (error == 0) {
                    flushUnit(false);
                }
                return done(error);
            }
            inStep = true;
        }
        if (pos >= limit) {
            if (limit >= size) {
                flushUnit(false);
            }
            break;
        }
        QZR_Packet pk;
        // (Sh's frames are found in the video bytes: all of them are read.)
        const At a = PacketAt(pos, pk, format == QZR_FORMAT_SH ? kWindow : step);
        if (a == At::End) {
            if (error == 0) {
                flushUnit(false);
            }
            return done(error);
        }
        if (a == At::Bad) {
            inStep = false;
            ++pos;
            breakUnits();
            haveNumber = false;
            continue;
        }
        if (audioOnly) {
            if (pk.kind == QZR_KIND_AUDIO && (pk.fields & QZR_HAS_TIME) != 0) {
                const int64_t s = QZR_PackedSeconds(pk.packedTime);
                const bool first = !haveAudioSecond || s != audioSecond;
                if (first) {
                    ++runs;
                }
                haveAudioSecond = true;
                audioSecond = s;
                Met m;
                m.offset = pk.offset;
                m.key = first;
                m.synced = fromStart || runs >= 2;
                m.second = s;
                m.time = s * 1000;
                m.step = 1000;
                stop = !met(static_cast<const Met&>(m));
            }
        } else if (pk.kind == QZR_KIND_CHUNK) {
            if (haveNumber && pk.number != lastNumber + 1) {
                breakUnits();
            }
            haveNumber = true;
            lastNumber = pk.number;
            const ChunkRef chunk{pk.offset, pk.fields, pk.packedTime, pk.frameRate};
            units.Feed(chunk, pk.payload, pk.payloadSize,
                       [&](const ChunkRef& c, uint32_t skip, bool key) {
                           flushUnit(havePending && pending.chunk.offset == c.offset);
                           pending = {c, skip, key};
                           havePending = true;
                       });
        } else if (pk.kind != QZR_KIND_AUDIO) {
            frame(pk.offset, 0, pk.kind == QZR_KIND_KEY, pk.fields, pk.packedTime, pk.clock,
                  pk.frameRate);
        }
        pos += pk.size;
    }
    return done(QZR_OK);
}

// Detects the format and, for TOLV, whether the stream is sought by video or
// by audio.
int QZR_Seeker::Prepare() {
    error = 0;
    if (format == QZR_FORMAT_AUTO) {
        const uint8_t* p;
        size_t n;
        if (!Fetch(0, kDetectWindow, kDetectWindow, p, n)) {
            return error;
        }
        // Final only where the source ends: a packet running past the
        // window is no problem, as for the streaming reader.
        const Detection d = DetectFormat(p, n, n >= size);
        if (d.kind == Detection::Empty) {
            return QZR_ERR_NOT_FOUND;
        }
        if (d.kind != Detection::Decided) {
            return QZR_ERR_NOT_A_STREAM;
        }
        format = d.format;
    }
    if (!modeKnown) {
        // TOLV audio carries times: with no video packet in the look, the
        // stream is sought by its audio. New and Sh audio carry none.
        audioOnly = false;
        bool audio = false, video = false;
        uint64_t pos = 0;
        bool inStep = false;
        while (format == QZR_FORMAT_TOLV && pos < kModeLook && !video) {
            if (!inStep && !Resync(pos, pos)) {
                break;
            }
            inStep = true;
            QZR_Packet pk;
            const At a = PacketAt(pos, pk, kHeadRead);
            if (a == At::End) {
                break;
            }
            if (a == At::Bad) {
                inStep = false;
                ++pos;
                continue;
            }
            audio = audio || pk.kind == QZR_KIND_AUDIO;
            video = pk.kind != QZR_KIND_AUDIO;
            pos += pk.size;
        }
        if (error != 0) {
            return error;
        }
        audioOnly = audio && !video;
        modeKnown = true;
    }
    return QZR_OK;
}

// The first timed packet starting in [from, limit).
int QZR_Seeker::ProbeAt(uint64_t from, uint64_t limit, Probe& probe, bool& found) {
    found = false;
    uint64_t pos = from;
    bool inStep = false;
    while (pos < limit) {
        if (!inStep && !Resync(pos, pos)) {
            break;
        }
        inStep = true;
        if (pos >= limit) {
            break;
        }
        QZR_Packet pk;
        const At a = PacketAt(pos, pk, kStepRead);
        if (a == At::End) {
            break;
        }
        if (a == At::Bad) {
            inStep = false;
            ++pos;
            continue;
        }
        if (Timed(pk)) {
            probe = {pos, QZR_PackedSeconds(pk.packedTime)};
            found = true;
            break;
        }
        pos += pk.size;
    }
    return error;
}

// The span from the head and the tail, kept until the size changes.
int QZR_Seeker::Edges() {
    if (haveEdges) {
        return QZR_OK;
    }
    // The stream's first run: its frames, counted up to the next second's
    // first frame (or a second's frames), place it (the rule's firstRun).
    Met first;
    bool haveFirst = false, runEnds = false;
    uint32_t run = 0;
    headRun = 0;
    int status = Walk(0, kEdgeLimit, [&](const Met& m) {
        if (!haveFirst) {
            first = m;
            haveFirst = true;
        }
        if (audioOnly) {
            return false;
        }
        if (m.second != first.second) {
            runEnds = true;
            return false;
        }
        // (A second's frames or more leave the run at its second's start:
        // a New run from key frame to key frame need not be read through.)
        runEnds = ++run >= m.perSecond;
        return !runEnds;
    });
    if (status == QZR_OK && runEnds) {
        headRun = run;
        first.time = FirstRunStart(first.second, first.step, first.perSecond, run);
        first.before.firstRun = run;
    }
    if (status != QZR_OK) {
        return status;
    }
    if (!haveFirst) {
        return QZR_ERR_NOT_FOUND;
    }
    primeCodec = walkCodec;
    Met last = first;
    {
        // The tail's first read in one piece: the walk steps within it, and
        // a source whose end cannot be read says so.
        const uint64_t from = size > kTailFirst ? size - kTailFirst : 0;
        const uint8_t* p;
        size_t n;
        if (!Fetch(from, static_cast<size_t>(size - from), kWindow, p, n)) {
            return error;
        }
    }
    for (uint64_t back = kTailFirst;; back *= 2) {
        const uint64_t from = size > back ? size - back : 0;
        bool haveSynced = false, haveAny = false;
        Met any;
        status = Walk(from, size, [&](const Met& m) {
            any = m;
            haveAny = true;
            if (m.synced) {
                last = m;
                haveSynced = true;
            }
            return true;
        });
        if (status != QZR_OK) {
            return status;
        }
        if (haveSynced || from == 0) {
            break;
        }
        if (back >= kEdgeLimit) {
            if (haveAny) {
                last = any;  // no run starts in the tail read: early by up to a second
            }
            break;
        }
    }
    // The order of the times at offsets spread over the source.
    disorder = last.second < first.second;
    int64_t before = first.second;
    for (size_t i = 1; i < kOrderProbes && !disorder; ++i) {
        Probe pr{};
        bool found = false;
        const uint64_t at = size / kOrderProbes * i;
        if (at <= first.offset || at >= last.offset) {
            continue;
        }
        status = ProbeAt(at, last.offset, pr, found);
        if (status != QZR_OK) {
            return status;
        }
        if (found) {
            // (One second back is B-frames', as in Bisect.)
            disorder = pr.second + 1 < before || pr.second > last.second;
            before = std::max(before, pr.second);
        }
    }
    span = {};
    span.first = first.time;
    span.firstOffset = first.offset;
    span.last = last.time;
    span.lastOffset = last.offset;
    span.end = last.time + last.step;
    span.flags = audioOnly ? QZR_SPAN_AUDIO : 0;
    span.firstRun = headRun;
    // (Times that step back between the edges, a recording joined to one
    // that ends later than it starts, leave the edges in order but say
    // nothing of the length either.)
    if (disorder) {
        span.flags |= QZR_SPAN_STEPS_BACK;
        span.duration = 0;
    } else {
        span.duration = span.end - span.first;
    }
    haveEdges = true;
    return QZR_OK;
}

int QZR_Seeker::Span(QZR_Span& out) {
    if (const int status = Prepare(); status != QZR_OK) {
        return status;
    }
    int status = Edges();
    if (status == kMisprimed) {
        status = Edges();
    }
    if (status != QZR_OK) {
        return status;
    }
    out = span;
    return QZR_OK;
}

// Walks from `from` to the first frame past `time` and keeps the last key
// frame at or before it whose time holds; keep(const Met&) is called with
// each. Unless stepsBack comes in true (a scan that goes through them), it
// stops where the seconds step back and says so in stepsBack. Returns QZR_OK
// or QZR_ERR_READ.
// With until, it stops before that frame (one looked at already); the
// first frame it meets whose time holds goes into *firstSynced, and
// *sawAtOrBefore says whether it met one at or before the time.
template <class Keep>
int QZR_Seeker::Search(uint64_t from, int64_t time, Keep& keep, bool& stepsBack, Met* past,
                       const Met* until, Met* firstSynced, bool* haveFirstSynced,
                       bool* sawAtOrBefore) {
    const bool watch = !stepsBack;
    bool haveSecond = false;
    int64_t second = 0;
    // A scan takes the stream in stretches of rising seconds: the time is
    // found in the first stretch that has a frame at or before it and goes
    // past it (a stretch that starts past it may be followed by an earlier
    // one that holds it: a recording joined after a later one).
    bool seenAtOrBefore = false;
    stepsBack = false;
    return Walk(from, size, [&](const Met& m) {
        if (until != nullptr &&
            (m.offset > until->offset || (m.offset == until->offset && m.skip >= until->skip))) {
            return false;
        }
        if (haveSecond && m.second < second) {
            if (watch) {
                stepsBack = true;  // the bisection's ground gave way
                return false;
            }
            seenAtOrBefore = false;
        }
        haveSecond = true;
        second = m.second;
        if (m.synced && firstSynced != nullptr && !*haveFirstSynced) {
            *firstSynced = m;
            *haveFirstSynced = true;
        }
        // A time not yet synced is early, so past `time` it is past for sure.
        if (m.time > time) {
            if (watch || seenAtOrBefore) {
                if (past != nullptr) {
                    *past = m;
                }
                return false;
            }
            return true;
        }
        seenAtOrBefore = true;
        *sawAtOrBefore = true;
        if (m.synced) {
            keep(m);
        }
        return true;
    });
}

void QZR_Seeker::Point(const Met& m, uint32_t flags, QZR_SeekPoint& point) {
    point = {};
    point.offset = m.offset;
    point.time = m.time;
    point.skip = m.skip;
    point.flags = flags;
    point.clock = m.before;
}

// Narrows [lo, hi) by the second of the first timed packet at or after its
// middle, down to the format's span, so that lo is where a packet with a
// second before `wanted` starts (or stays as given) and loSecond is that
// second. Every probe goes into probes; times out of order among them set
// disorder and end it, as a full probes does.
int QZR_Seeker::Bisect(int64_t wanted, uint64_t& lo, int64_t& loSecond, uint64_t hi, Probe* probes,
                       size_t& probeCount, bool& disorder) {
    const uint64_t narrow = format == QZR_FORMAT_SH ? kShBisectSpan : kBisectSpan;
    while (!disorder && hi - lo > narrow && probeCount < kMaxProbes) {
        const uint64_t mid = lo + (hi - lo) / 2;
        Probe pr{};
        bool found = false;
        if (const int status = ProbeAt(mid, hi, pr, found); status != QZR_OK) {
            return status;
        }
        if (!found) {
            hi = mid;
            continue;
        }
        // (A second before an earlier probe's is in order: B-frames decoded
        // after the frame shown after them carry the second before its.)
        for (size_t i = 0; i < probeCount; ++i) {
            const Probe& q = probes[i];
            if ((q.offset < pr.offset && q.second > pr.second + 1) ||
                (q.offset > pr.offset && q.second + 1 < pr.second)) {
                disorder = true;
            }
        }
        probes[probeCount++] = pr;
        if (pr.second < wanted) {
            lo = pr.offset;
            loSecond = pr.second;
        } else {
            hi = mid;
        }
    }
    return QZR_OK;
}

int QZR_Seeker::Seek(int64_t time, bool keyFrame, QZR_SeekPoint& point) {
    const int status = SeekOnce(time, keyFrame, point);
    return status == kMisprimed ? SeekOnce(time, keyFrame, point) : status;
}

int QZR_Seeker::SeekOnce(int64_t time, bool keyFrame, QZR_SeekPoint& point) {
    if (const int status = Prepare(); status != QZR_OK) {
        return status;
    }
    int edges = Edges();
    if (edges == kMisprimed) {
        edges = Edges();
    }
    if (edges != QZR_OK) {
        return edges;
    }
    uint32_t flags = audioOnly ? QZR_SEEK_AUDIO : 0;
    // (Where times step back the end is where a scan finds no stretch that
    // goes past the time: see below.)
    const bool pastSpanEnd = time >= span.end;
    if (!keyFrame) {
        // The frame before the one wanted is the last frame before the time.
        --time;
    }

    // Bisection by packed seconds, for a start before the run of the wanted
    // second; times out of order anywhere it looks end it.
    const int64_t wanted = FloorSecond(time);
    bool disorder = this->disorder;
    Probe probes[kMaxProbes];
    size_t probeCount = 0;
    probes[probeCount++] = {span.firstOffset, FloorSecond(span.first)};
    probes[probeCount++] = {span.lastOffset, FloorSecond(span.last)};
    uint64_t lo = 0;
    int64_t loSecond = 0;
    bool haveLoSecond = false;
    {
        int64_t s = INT64_MIN;
        if (const int status = Bisect(wanted, lo, s, size, probes, probeCount, disorder);
            status != QZR_OK) {
            return status;
        }
        haveLoSecond = lo != 0;
        loSecond = s;
    }
    if (disorder) {
        lo = 0;
        flags |= QZR_SEEK_SCANNED;
    }

    // From there on to the first frame past the time; where no key frame with
    // a time that holds comes before it, from further back.
    // For a key frame, the last one at or before the time that holds; for a
    // frame, the first after the last frame at or before it that holds (the
    // walk keeps every such frame, and the one that stopped it).
    Met best, past;
    bool haveBest = false;
    auto keep = [&](const Met& m) {
        if (keyFrame ? m.key : m.synced) {
            best = m;
            haveBest = true;
        }
    };
    // A key frame searched further back: each walk from further back stops
    // where the frames looked at with times that hold begin (examined), and
    // starts just before the run of seconds that the last one started in, so
    // that its times hold from that run on.
    // (Sh: before the probe, see kShLead.)
    const auto lead = [&](uint64_t at) {
        return format != QZR_FORMAT_SH ? at : at > kShLead ? at - kShLead : 0;
    };
    uint64_t from = lead(lo);
    Met examined;
    bool haveExamined = false;
    bool sawAtOrBefore = false;
    for (uint64_t back = kBisectSpan;; back *= 2) {
        bool stepsBack = (flags & QZR_SEEK_SCANNED) != 0;
        past = Met{};
        past.offset = UINT64_MAX;
        Met firstSynced;
        bool haveFirstSynced = false;
        sawAtOrBefore = false;
        if (const int status = Search(from, time, keep, stepsBack, &past,
                                      keyFrame && haveExamined ? &examined : nullptr, &firstSynced,
                                      &haveFirstSynced, &sawAtOrBefore);
            status != QZR_OK) {
            return status;
        }
        if (stepsBack && (flags & QZR_SEEK_SCANNED) == 0) {
            // Times out of order where the bisection led: from the start.
            flags |= QZR_SEEK_SCANNED;
            haveBest = false;
            haveExamined = false;
            from = 0;
            continue;
        }
        if (haveBest || from == 0) {
            break;
        }
        if (haveFirstSynced) {
            examined = firstSynced;
            haveExamined = true;
        }
        if (!keyFrame || !haveLoSecond || (flags & QZR_SEEK_SCANNED) != 0) {
            from = from > back ? from - back : 0;
            continue;
        }
        // The nearest probe before from with an earlier second, and from
        // there the bisection.
        uint64_t next = 0;
        int64_t nextSecond = INT64_MIN;
        for (size_t i = 0; i < probeCount; ++i) {
            const Probe& q = probes[i];
            if (q.offset < from && q.second < loSecond && q.offset > next) {
                next = q.offset;
                nextSecond = q.second;
            }
        }
        if (const int status =
                Bisect(loSecond, next, nextSecond, from, probes, probeCount, disorder);
            status != QZR_OK) {
            return status;
        }
        if (disorder) {
            flags |= QZR_SEEK_SCANNED;
            haveBest = false;
            haveExamined = false;
            from = 0;
            continue;
        }
        from = lead(next);
        haveLoSecond = next != 0;
        loSecond = nextSecond;
    }
    const bool scanned = (flags & QZR_SEEK_SCANNED) != 0;
    if (scanned ? sawAtOrBefore && past.offset == UINT64_MAX : pastSpanEnd) {
        flags |= QZR_SEEK_PAST_END;
    }
    if (!keyFrame) {
        if (!haveBest) {
            // Nothing before the time: the first frame.
            const int status = Walk(0, size, [&](const Met& m) {
                best = m;
                return false;
            });
            if (status != QZR_OK) {
                return status;
            }
            Point(best, flags | QZR_SEEK_BEFORE_START, point);
        } else if (past.offset == UINT64_MAX) {
            point = {};
            point.offset = size;  // the stream ends before the time
            point.time = span.end;
            point.flags = flags | QZR_SEEK_PAST_END;
        } else {
            Point(past, flags, point);
        }
        return QZR_OK;
    }
    if (!haveBest) {
        // Nothing at or before the time: the first key frame.
        const int status = Walk(0, size, [&](const Met& m) {
            if (m.key) {
                keep(m);
            }
            return !m.key;
        });
        if (status != QZR_OK) {
            return status;
        }
        if (!haveBest) {
            return QZR_ERR_NOT_FOUND;
        }
        flags |= QZR_SEEK_BEFORE_START;
    }
    Point(best, flags, point);
    return QZR_OK;
}

int QZR_Seeker::Index(QZR_SeekPoint* points, size_t capacity, size_t& count) {
    if (const int status = Prepare(); status != QZR_OK) {
        return status;
    }
    // (The head's first run places the first frames; a stream with no frame
    // with a time has no key frame to list.)
    int edges = Edges();
    if (edges == kMisprimed) {
        edges = Edges();
    }
    if (edges != QZR_OK && edges != QZR_ERR_NOT_FOUND) {
        return edges;
    }
    count = 0;
    const uint32_t flags = audioOnly ? QZR_SEEK_AUDIO : 0;
    // The whole source: in larger reads, fewer calls.
    return Walk(
        0, size,
        [&](const Met& m) {
            if (m.key) {
                if (count < capacity) {
                    Point(m, flags, points[count]);
                }
                ++count;
            }
            return true;
        },
        kHeadRead);
}
