// qzdump: lists the packets of a TOLV, New or Sh stream, validates them,
// writes their payloads back out, and remuxes them into a container. It reads
// its input in fixed-size pieces through qzread, so memory stays bounded
// whatever the input's size, and standard input works as well as a file.
// This file owns the run: the reading loop that hands each event to the
// listing (dump/listing.h), the payload outputs and the remuxer, and the
// exit status. FFmpeg's libraries are loaded only for the jobs that need
// them, the remux and a network input (dump/av_parts.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/interrupt.h"
#include "cli/loaded_library.h"
#include "cli/output_check.h"
#include "dump/av_parts.h"
#include "dump/clip.h"
#include "dump/listing.h"
#include "dump/number_gaps.h"
#include "dump/options.h"
#include "dump/packed_time.h"
#include "dump/payload_out.h"
#include "dump/remux.h"
#include "dump/stream_input.h"
#include "dump/time_range.h"
#include "media/access_unit.h"
#include "media/datagram_order.h"
#include "media/loss_counter.h"
#include "qzread.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>

#include <thread>
#endif

#ifndef QZSTREAM_VERSION
#define QZSTREAM_VERSION "unknown"
#endif

using namespace qztools;

namespace {

// The restarts and damaged numbers the packet numbers showed, in words (the
// first few; the loss line counts them all), told with the loss line at the
// end. Losses are in the loss line. The Sh video's events also decide its
// number gaps (dump/number_gaps.h).
void TakeNumberEvents(qzmedia::LossCounter& loss, int format, std::vector<std::string>& told,
                      NumberGaps& gaps) {
    constexpr size_t kTold = 5;
    qzmedia::NumberEvent e;
    for (qzmedia::PacketNumbers* s : {&loss.Video(), &loss.Audio()}) {
        while (s->NextEvent(e)) {
            if (format == QZR_FORMAT_SH && s == &loss.Video()) {
                gaps.Event(e);
            }
            if (e.kind != qzmedia::NumberEvent::Lost && told.size() < kTold) {
                const char* what = format == QZR_FORMAT_SH ? "packet"
                                   : s == &loss.Video()    ? "video frame"
                                                           : "audio frame";
                told.push_back(qzmedia::DescribeNumberEvent(e, what));
            }
        }
    }
}

// The seeker's reads go to the input file by offset.
int ReadInput(void* opaque, uint64_t offset, void* buffer, size_t size, size_t* got) {
    return static_cast<const StreamInput*>(opaque)->ReadAt(offset, buffer, size, *got) ? 0 : 1;
}

struct SeekerHandle {
    QZR_Seeker* s = nullptr;
    ~SeekerHandle() { QZR_DestroySeeker(s); }
};

// The summary's span of a whole file, worked out by the seeker on a thread
// of its own while the stream is read: its reads go by offset, beside the
// pieces (on Windows they move the descriptor the pieces are read from, so
// there it is worked out first).
class SpanJob {
  public:
    SpanJob() = default;
    SpanJob(const SpanJob&) = delete;
    SpanJob& operator=(const SpanJob&) = delete;
    ~SpanJob() { Wait(); }
    // seeker and span stay until Wait returned.
    void Start(QZR_Seeker* seeker, QZR_Span* span) {
#if defined(_WIN32)
        m_status = QZR_GetSpan(seeker, span);
#else
        // Signals go to the reading thread, as they did before this one.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        m_thread = std::thread([this, seeker, span] { m_status = QZR_GetSpan(seeker, span); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
    }
    // QZR_GetSpan's status.
    int Wait() {
#if !defined(_WIN32)
        if (m_thread.joinable()) {
            m_thread.join();
        }
#endif
        return m_status;
    }

  private:
    int m_status = QZR_ERR_NOT_FOUND;
#if !defined(_WIN32)
    std::thread m_thread;
#endif
};

// Where a range of the file starts and ends: the key frame's packet (Sh: and
// the bytes of its payload before the key frame) and the packet of the first
// frame past the end (Sh: and the bytes of it that still belong to the range).
struct ByteRange {
    uint64_t start = 0, end = UINT64_MAX;
    uint32_t startSkip = 0, endKeep = 0;
};

// Ends `range` where the stretch of rising times that its key frame starts
// in ends (the first key frame whose time is a second or more before the
// latest since: recordings restart on one), if that comes before its end.
// Whether it did; false also where the index cannot be read.
bool CapAtStretch(QZR_Seeker* seeker, const QZR_SeekPoint& key, ByteRange& range) {
    size_t count = 0;
    if (QZR_IndexKeys(seeker, nullptr, 0, &count) != QZR_OK || count == 0) {
        return false;
    }
    std::vector<QZR_SeekPoint> keys(count);
    if (QZR_IndexKeys(seeker, keys.data(), keys.size(), &count) != QZR_OK) {
        return false;
    }
    bool after = false;
    int64_t latest = INT64_MIN;
    for (size_t i = 0; i < count && i < keys.size(); ++i) {
        const QZR_SeekPoint& k = keys[i];
        if (!after) {
            after = k.offset == key.offset && k.skip == key.skip;
            latest = k.time;
            continue;
        }
        if (k.time + 1000 <= latest) {
            const bool before =
                k.offset < range.end || (k.offset == range.end && k.skip < range.endKeep);
            if (before) {
                range.end = k.offset;
                range.endKeep = k.skip;
            }
            return before;
        }
        latest = std::max(latest, k.time);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    KeepStandardDescriptors();
    DumpOptions opt;
    std::string error;
    if (argc == 1) {
        std::fputs(kDumpUsage, stderr);
        return kExitUsage;
    }
    if (!ParseDumpArgs(argc, argv, opt, error)) {
        std::fprintf(stderr, "qzdump: %s (qzdump --help lists the options)\n", error.c_str());
        return kExitUsage;
    }
    if (opt.help) {
        std::fputs(kDumpUsage, stdout);
        return FinishStandardOutput("qzdump");
    }
    if (opt.version) {
        const LoadedLibrary qzr = LibraryOf(reinterpret_cast<const void*>(&QZR_Create));
        const AvParts* av = LoadAvParts(error);
        // The reader's version as it says it: the same on every system (a
        // DLL's file name carries none).
        std::printf("qzdump %s, qzread %s%s, %s\n", QZSTREAM_VERSION, QZR_VersionString(),
                    qzr.file.empty() ? "" : (" (" + qzr.file + ")").c_str(),
                    av != nullptr ? av->libraryVersions().c_str()
                                  : ("no FFmpeg libraries (" + error + ")").c_str());
        return FinishStandardOutput("qzdump");
    }
    // A network stream comes through libavformat's I/O, anything else in
    // pieces of the file or of standard input.
    const bool network = IsNetworkUrl(opt.input);
    const AvParts* av = nullptr;
    if (network || !opt.remux.empty()) {
        av = LoadAvParts(error);
        if (av == nullptr) {
            std::fprintf(stderr,
                         "qzdump: %s needs FFmpeg's libraries, which cannot be loaded: %s\n",
                         network ? "reading a network stream" : "--remux", error.c_str());
            return kExitUsage;
        }
        av->showLibraryLog(opt.verbose);
    }
    OutputRules rules;
    rules.inputs = {opt.input};
    rules.outputs = {opt.videoOut, opt.audioOut, opt.remux, opt.cut};
    // The listing goes to standard output unless an output does.
    const bool listingToStderr = IsStandardOutput(opt.videoOut) || IsStandardOutput(opt.audioOut) ||
                                 IsStandardOutput(opt.remux) || IsStandardOutput(opt.cut);
    rules.standardOutput = !listingToStderr;
    rules.overwrite = opt.overwrite;
    rules.tool = "qzdump";
    if (!CheckOutputs(rules, error)) {
        std::fprintf(stderr, "qzdump: %s\n", error.c_str());
        return kExitUsage;
    }
    const std::unique_ptr<NetworkSource> net =
        network ? av->networkInput(opt.input, Interrupted) : nullptr;
    const auto timedOut = [&net] { return net && net->TimedOut(); };
    StreamInput in;
    // From here a signal ends the run with what it has: also a wait for a
    // network input's first bytes.
    CatchInterrupts(nullptr);
    if (network ? !net->Open(opt.timeoutSeconds, error) : !in.Open(opt.input, error)) {
        if (Interrupted()) {
            std::fprintf(stderr, "qzdump: %s: stopped by a signal before anything arrived\n",
                         opt.input.c_str());
            return kExitFailure;
        }
        std::fprintf(stderr, "qzdump: %s\n", error.c_str());
        return timedOut() ? kExitFailure : kExitUsage;
    }
    const char* name = opt.input == "-" ? "standard input" : opt.input.c_str();

    // A seekable file: the duration from its head and tail at once, and the
    // range -ss, -to and -t ask for found by qzread's seeker, so the stream is
    // read from the key frame on, not from its start.
    const bool ranged = opt.start || opt.to || opt.duration || !opt.cut.empty();
    SeekerHandle seeker;
    QZR_Span span{};
    bool haveSpan = false;
    ByteRange range;
    // The summary's span: the whole stream's, or a range's own.
    bool haveRangeSpan = false;
    // A range cut at its stretch's end (times that step back) also stops at
    // the first timed packet past the step: TOLV audio before the next
    // recording's first key frame.
    bool cappedAtStretch = false;
    int64_t rangeSpanMs = 0;
    int format = opt.format;
    // A pipe is read through into a temporary file, which is then sought.
    if (ranged && !network && !in.Seekable() && !in.Spool(error)) {
        std::fprintf(stderr, "qzdump: %s\n", error.c_str());
        return kExitUsage;
    }
    if (ranged && Interrupted()) {
        // (What was copied is no whole stream to seek in: nothing is written.)
        std::fprintf(stderr,
                     "qzdump: %s: stopped by a signal while it was read into its temporary "
                     "copy; nothing was written\n",
                     name);
        return kExitFailure;
    }
    const bool seekable = !network && in.Seekable() &&
                          QZR_CreateSeeker(opt.format, QZR_VERSION_NUMBER, ReadInput, &in,
                                           in.Size(), &seeker.s) == QZR_OK;
    // The whole file's span is told only in the summary: it is worked out
    // while the stream is read. A range is found from the span first.
    SpanJob spanJob;
    if (seekable && !ranged) {
        spanJob.Start(seeker.s, &span);
    } else if (seekable) {
        const int st = QZR_GetSpan(seeker.s, &span);
        haveSpan = st == QZR_OK;
        if (!haveSpan && in.Size() == 0) {
            std::fprintf(stderr, "qzdump: %s: empty file: no TOLV, New or Sh stream\n", name);
            return kExitUsage;
        }
        if (!haveSpan) {
            std::fprintf(stderr, "qzdump: %s: -ss, -to, -t and --cut: %s\n", name,
                         st == QZR_ERR_NOT_FOUND ? "no frame in the stream carries a time"
                                                 : QZR_StatusName(st));
            return kExitUsage;
        }
    } else if (ranged) {
        std::fprintf(stderr, "qzdump: %s: -ss, -to, -t and --cut: %s\n", name,
                     network ? "a network input cannot be sought" : "out of memory");
        return network ? kExitUsage : kExitFailure;
    }
    if (ranged) {
        format = QZR_GetSeekerFormat(seeker.s);
        TimeRange times;
        if (!ResolveRange(opt.start, opt.to, opt.duration, span.first, times, error)) {
            std::fprintf(stderr, "qzdump: %s\n", error.c_str());
            return kExitUsage;
        }
        QZR_SeekPoint key{}, end{};
        key.time = span.first;  // without -ss: from the start
        const bool sought = !opt.start || QZR_SeekKey(seeker.s, times.start, &key) == QZR_OK;
        if (!sought) {
            std::fprintf(stderr, "qzdump: %s: no key frame to start at\n", name);
            return kExitUsage;
        }
        range.start = key.offset;
        range.startSkip = key.skip;
        if (times.end != INT64_MAX && QZR_SeekFrame(seeker.s, times.end, &end) == QZR_OK &&
            (end.flags & QZR_SEEK_PAST_END) == 0) {
            range.end = end.offset;
            range.endKeep = end.skip;
        }
        // Where times step back, a range ends with its key frame's stretch of
        // rising times at the latest: an end time that stretch never reaches
        // is in no other part the user meant (a recording joined after a
        // later one), so the range stops where the times step back.
        cappedAtStretch = (key.flags & QZR_SEEK_SCANNED) != 0 && times.end != INT64_MAX &&
                          CapAtStretch(seeker.s, key, range);
        if (range.end < range.start ||
            (range.end == range.start && range.endKeep <= range.startSkip)) {
            if ((key.flags | end.flags) & QZR_SEEK_SCANNED) {
                std::fprintf(stderr,
                             "qzdump: %s: the stream's times step back (a clock set back or "
                             "recordings joined): the range runs to the end\n",
                             name);
                range.end = UINT64_MAX;
            } else {
                std::fprintf(stderr, "qzdump: %s: no frame in the range\n", name);
                return kExitUsage;
            }
        }
        // The range lasts from its key frame to the first frame past it, or
        // to the stream's end (unknown where its times step back).
        const int64_t rangeEnd = cappedAtStretch                           ? INT64_MIN
                                 : range.end != UINT64_MAX                 ? end.time
                                 : (span.flags & QZR_SPAN_STEPS_BACK) == 0 ? span.end
                                                                           : INT64_MIN;
        haveRangeSpan = rangeEnd != INT64_MIN && rangeEnd >= key.time;
        rangeSpanMs = haveRangeSpan ? rangeEnd - key.time : 0;
        // A start past the end still gives the last key frame's stretch,
        // but says so: the user may have meant another time. Where the times
        // step back, a time before the first frame's is told on the clock.
        const bool stepsBack = (span.flags & QZR_SPAN_STEPS_BACK) != 0;
        const auto at = [&](int64_t ms) {
            return stepsBack || ms < span.first ? FormatWallMs(ms) : FormatMs(ms - span.first);
        };
        const std::string note =
            std::string(opt.start && (key.flags & QZR_SEEK_BEFORE_START) != 0
                            ? ", the first: -ss is before it"
                            : "") +
            std::string(key.flags & QZR_SEEK_SCANNED ? ", found by a scan: times step back" : "") +
            (key.flags & QZR_SEEK_PAST_END
                 ? ((key.flags & QZR_SEEK_SCANNED) != 0
                        ? std::string(", the last one: no stretch of the stream reaches -ss")
                        : ", the last one: -ss is past the stream's end at " +
                              FormatMs(span.end - span.first))
                 : "");
        std::fprintf(stderr, "qzdump: %s: from %s at %s (byte %llu)%s, to %s\n", name,
                     opt.start ? "the key frame" : "the start", at(key.time).c_str(),
                     static_cast<unsigned long long>(range.start), note.c_str(),
                     range.end == UINT64_MAX ? "the end"
                     : cappedAtStretch
                         ? ("the end of its stretch, where the times step back (byte " +
                            std::to_string(range.end) + ")")
                               .c_str()
                         : (at(end.time) + " (byte " + std::to_string(range.end) + ")").c_str());
        in.StartAt(range.start);
    }
    // The listing gives way to an output written to standard output.
    std::FILE* listingFile = listingToStderr ? stderr : stdout;

    QZR_Reader* reader = QZR_Create(format);
    if (reader == nullptr) {
        std::fprintf(stderr, "qzdump: out of memory\n");
        return kExitFailure;
    }
    PayloadOut video, audio, clip;
    if (!video.Open(opt.videoOut) || !audio.Open(opt.audioOut) || !clip.Open(opt.cut)) {
        std::fprintf(stderr, "qzdump: %s\n",
                     (video.failed   ? video
                      : audio.failed ? audio
                                     : clip)
                         .error.c_str());
        QZR_Destroy(reader);
        return kExitUsage;
    }

    // The container is opened before reading, so a bad name fails at once.
    std::unique_ptr<Remuxer> remuxer;
    bool remuxOk = true;
    bool formatGiven = false;
    if (!opt.remux.empty()) {
        RemuxOptions ro;
        ro.output = opt.remux;
        ro.containerName = opt.remuxFormat;
        ro.fps = opt.fps;
        remuxer = av->openRemuxer(ro, error);
        if (!remuxer) {
            std::fprintf(stderr, "qzdump: %s\n", error.c_str());
            QZR_Destroy(reader);
            return kExitUsage;
        }
    }
    const bool progress = !opt.remux.empty() && IsTerminal(stderr);
    uint64_t nextProgress = 64u << 20;  // long inputs only
    bool shownProgress = false;

    Listing listing(listingFile, listingFile == stderr ? "standard error" : "standard output",
                    opt.json);

    Summary sum;
    qzmedia::LossCounter loss;
    NumberGaps gaps;
    // A problem that makes the stream damaged: counted, listed, told to the remux.
    const auto damage = [&](const QZR_Problem& pr) {
        if (sum.problems++ == 0 || pr.offset < sum.first.offset) {
            sum.first = pr;
        }
        listing.Problem(pr);
        if (remuxer) {
            remuxer->Skipped(pr);
        }
    };
    std::vector<std::string> numberEvents;
    bool notAStream = false;
    bool readError = false;
    std::string readMessage;
    uint64_t listed = 0;
    bool ended = false;
    bool rangeOver = false;
    // A range's packets as read for --cut and the Sh ends (clip.h).
    std::vector<uint8_t> raw;
    uint8_t edited[2 * kShPacketSize];
    const bool sh = format == QZR_FORMAT_SH;
    qzmedia::VideoCodec codec = qzmedia::VideoCodec::H264;
    bool readFailed = false;
    // A network input's Sh video datagrams are put back in the order of
    // their numbers before they are read; a file is read as it is.
    qzmedia::ShDatagramOrder order;
    std::vector<uint8_t> datagram;
    bool netEnded = false;
    auto nextDatagram = [&](const uint8_t*& data, size_t& n, std::string& message) {
        while (!order.Pop(datagram)) {
            if (netEnded) {
                return true;
            }
            const uint8_t* arrived = nullptr;
            size_t size = 0;
            if (!net->Next(arrived, size, message)) {
                return false;
            }
            if (size == 0) {
                netEnded = true;
                order.Flush();
            } else {
                order.Push(arrived, size);
            }
        }
        data = datagram.data();
        n = datagram.size();
        return true;
    };
    while (!ended && !listing.Failed() && !rangeOver) {
        const uint8_t* data = nullptr;
        size_t n = 0;
        readError = network ? !nextDatagram(data, n, readMessage) : !in.Next(data, n, readMessage);
        if (n > 0) {
            QZR_Feed(reader, data, n);
        } else {
            // Stopped by a signal, the packet cut short is no damage: it is left out.
            if (!Interrupted()) {
                QZR_End(reader);
            }
            ended = true;
        }
        QZR_Packet p;
        QZR_Problem pr;
        int st;
        StepBackWatch stretch;
        while ((st = QZR_Next(reader, &p, &pr)) == QZR_PACKET || st == QZR_PROBLEM) {
            if (st == QZR_PROBLEM) {
                if (pr.kind == QZR_PROBLEM_NOT_A_STREAM) {
                    notAStream = true;
                    break;
                }
                pr.offset += range.start;
                if (pr.kind == QZR_PROBLEM_NUMBER_GAP) {
                    gaps.Hold(pr);  // damage or not, as the numbers after it say
                } else {
                    damage(pr);
                }
                continue;
            }
            p.offset += range.start;
            // A range ends before the packet of the first frame past it; in Sh
            // that packet still holds the range's last bytes (clip.h).
            const bool chunk = sh && p.kind == QZR_KIND_CHUNK;
            const bool last = ranged && p.offset >= range.end;
            if (last && !(chunk && p.offset == range.end && range.endKeep > 0)) {
                rangeOver = true;
                break;
            }
            if (cappedAtStretch && !chunk && (p.fields & QZR_HAS_TIME) != 0 &&
                stretch.SteppedBack(p.packedTime)) {
                rangeOver = true;
                break;
            }
            // The packets handed on: this one, or (Sh, at a range's ends)
            // the edited one(s) in its place.
            QZR_Packet edits[2];
            const QZR_Packet* out = &p;
            size_t outCount = 1;
            const uint8_t* bytes = nullptr;
            size_t byteCount = 0;
            if (ranged) {
                size_t got = 0;
                raw.resize(p.size);
                if (!in.ReadAt(p.offset, raw.data(), raw.size(), got) || got != raw.size()) {
                    readFailed = true;
                    rangeOver = true;
                    break;
                }
                bytes = raw.data();
                byteCount = raw.size();
                const bool first = chunk && p.offset == range.start && range.startSkip > 0;
                if (chunk && p.offset == range.start) {
                    // Sh carries no codec: the key frame's units tell it.
                    const qzmedia::Codec c = qzmedia::SniffCodec(p.payload + range.startSkip,
                                                                 p.payloadSize - range.startSkip);
                    codec = c == qzmedia::Codec::H265 ? qzmedia::VideoCodec::H265
                                                      : qzmedia::VideoCodec::H264;
                }
                if (chunk && (first || last)) {
                    std::memcpy(edited, raw.data(), kShPacketSize);
                    if (first) {
                        ShClipStart(raw.data(), range.startSkip, codec, edited);
                    }
                    byteCount = kShPacketSize;
                    if (last) {
                        uint8_t startEdited[kShPacketSize];
                        std::memcpy(startEdited, edited, kShPacketSize);
                        byteCount = ShClipEnd(startEdited, range.endKeep, codec, edited);
                        outCount = byteCount / kShPacketSize;
                        rangeOver = true;
                    }
                    bytes = edited;
                    for (size_t i = 0; i < outCount; ++i) {
                        edits[i] = p;
                        edits[i].payload = edited + i * kShPacketSize + kShHeaderSize;
                        edits[i].number = p.number + static_cast<uint32_t>(i);
                    }
                    out = edits;
                }
            }
            const int readFormat = QZR_GetFormat(reader);
            sum.Count(p);
            gaps.Packet(p, readFormat);
            loss.Packet(p, readFormat);
            if (loss.HasEvents()) {
                TakeNumberEvents(loss, readFormat, numberEvents, gaps);
            }
            // A gap decided damage is listed here: after the packet it came
            // with, before this one.
            QZR_Problem gap;
            while (gaps.Holding() && gaps.NextDamage(gap, false)) {
                damage(gap);
            }
            if (listed < opt.head) {
                listing.Packet(p);
                ++listed;
            }
            if (bytes != nullptr) {
                clip.WriteBytes(bytes, byteCount);
            }
            for (size_t i = 0; i < outCount; ++i) {
                (p.kind == QZR_KIND_AUDIO ? audio : video).Write(out[i]);
                if (remuxer && remuxOk) {
                    if (!formatGiven) {
                        remuxer->SetStreamFormat(readFormat);
                        formatGiven = true;
                    }
                    remuxOk = remuxer->Add(out[i]);
                }
            }
            if (rangeOver) {
                break;
            }
        }
        if (notAStream) {
            break;
        }
        // A Sh stream is read at every page.
        in.MapWhole(QZR_GetFormat(reader) == QZR_FORMAT_SH);
        if (progress && QZR_BytesRead(reader) >= nextProgress) {
            nextProgress = QZR_BytesRead(reader) + (64u << 20);
            shownProgress = true;
            std::fprintf(stderr, "\rqzdump: %llu MB read, %s",
                         static_cast<unsigned long long>(QZR_BytesRead(reader) >> 20),
                         remuxer ? remuxer->Progress().c_str() : "");
        }
    }
    if (shownProgress) {
        std::fputc('\n', stderr);
    }
    const uint64_t bytes = QZR_BytesRead(reader);
    format = QZR_GetFormat(reader);
    QZR_Destroy(reader);

    // On these failures no output file appears (their partial files go).
    if (readFailed) {
        std::fprintf(stderr, "qzdump: %s: a read failed\n", name);
        return kExitUsage;
    }
    if (readError) {
        std::fprintf(stderr, "qzdump: %s\n", readMessage.c_str());
        return kExitUsage;
    }
    // Neither is a damaged stream: there is no stream at all.
    if (bytes == 0 && timedOut()) {
        std::fprintf(stderr, "qzdump: %s: %s\n", name, NothingArrived(opt.timeoutSeconds).c_str());
        return kExitFailure;
    }
    if (bytes == 0 && Interrupted()) {
        std::fprintf(stderr, "qzdump: %s: stopped by a signal before anything arrived\n", name);
        return kExitFailure;
    }
    if (bytes == 0) {
        std::fprintf(stderr, "qzdump: %s: empty file: no TOLV, New or Sh stream\n", name);
        return kExitUsage;
    }
    if (notAStream && network) {
        // A live stream is usually joined between its packets' starts.
        std::fprintf(stderr,
                     "qzdump: %s: the first bytes that arrived start no TOLV, New or Sh packet "
                     "(joined in the middle of a stream? --format tolv|new|sh reads on from the "
                     "next packet)\n",
                     name);
        return kExitUsage;
    }
    if (notAStream) {
        std::fprintf(
            stderr,
            "qzdump: %s: not a TOLV, New or Sh stream (no packet of any of them starts it)\n",
            name);
        return kExitUsage;
    }
    if (seekable && !ranged) {
        haveSpan = spanJob.Wait() == QZR_OK;
    }
    // (Times that step back give no duration: the summary leaves it out.)
    sum.haveSpan = ranged ? haveRangeSpan : haveSpan && (span.flags & QZR_SPAN_STEPS_BACK) == 0;
    sum.spanMs = ranged ? rangeSpanMs : span.duration;
    loss.AddReordered(order.Reordered());
    loss.Finish();
    TakeNumberEvents(loss, format, numberEvents, gaps);
    for (QZR_Problem gap; gaps.NextDamage(gap, true);) {
        damage(gap);
    }
    const bool numbered = format == QZR_FORMAT_SH || format == QZR_FORMAT_TOLV;
    const bool tellLoss = network || loss.Lost() != 0 || loss.Late() != 0 || loss.Restarts() != 0 ||
                          loss.Damaged() != 0;
    listing.Totals(sum, format, bytes, numbered && tellLoss ? &loss : nullptr);
    // The listing is complete before the outputs are; a run whose listing
    // could not be written failed, and leaves no output.
    if (!listing.Flush(error)) {
        std::fprintf(stderr, "qzdump: %s\n", error.c_str());
        return kExitFailure;
    }
    for (const std::string& text : numberEvents) {
        std::fprintf(stderr, "qzdump: %s: %s\n", name, text.c_str());
    }
    if (tellLoss) {
        std::fprintf(stderr, "qzdump: %s: by the packet numbers: %s\n", name,
                     loss.Text(format).c_str());
    }
    if (timedOut()) {
        std::fprintf(stderr, "qzdump: %s: %s; the input ends there\n", name,
                     NothingArrived(opt.timeoutSeconds).c_str());
    }

    bool written = video.Commit();
    written = audio.Commit() && written;
    written = clip.Commit() && written;
    if (remuxer) {
        if (remuxOk && !remuxer->Finish()) {
            remuxOk = false;
        }
        if (!remuxOk) {
            std::fprintf(stderr, "qzdump: %s\n", remuxer->Error().c_str());
        } else {
            std::fprintf(stderr, "qzdump: %s: %s\n", opt.remux.c_str(),
                         remuxer->Progress().c_str());
        }
    }
    written = written && remuxOk && (!remuxer || remuxer->Complete());
    if (Interrupted()) {
        std::fprintf(stderr,
                     "qzdump: stopped by a signal after %llu bytes; the outputs hold what was "
                     "read%s\n",
                     static_cast<unsigned long long>(bytes), written ? "" : " (but some failed)");
        return kExitFailure;
    }
    if (sum.problems != 0) {
        std::fprintf(stderr, "qzdump: %s: damaged stream, first problem at offset %llu: %s\n", name,
                     static_cast<unsigned long long>(sum.first.offset), sum.first.message);
        return kExitFailure;
    }
    // As in qzpack: a live input that went quiet ended the run, not the stream.
    return written && !timedOut() ? kExitOk : kExitFailure;
}
