// qzpack: packs H.264 or H.265 video, and optionally A-law, mu-law or AAC
// audio, from any input FFmpeg's libavformat reads, into a TOLV, New or Sh
// stream through the library, as a host does. This file owns the run: the
// inputs the command line names, the coder loop, the progress line and the
// closing report; pack/ holds the jobs it calls on.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "av/av_util.h"
#include "cli/cli.h"
#include "cli/file_util.h"
#include "cli/interrupt.h"
#include "cli/loaded_library.h"
#include "cli/output_check.h"
#include "media/sh_stream_end.h"
#include "pack/carried_fields.h"
#include "pack/media_input.h"
#include "pack/options.h"
#include "pack/pack_output.h"
#include "pack/stream_changes.h"
#include "qzstream.h"
#include "qzstream_rules.h"

extern "C" {
#include <libavformat/avformat.h>
}

#ifndef QZSTREAM_VERSION
// A build that defines no version still compiles. The value goes to printf through %s, so it must
// be a C string.
#define QZSTREAM_VERSION "unknown"
#endif

using namespace qztools;

namespace {

// qzpack's own version, then those of the libraries it runs with.
void PrintVersions() {
    // The address of a library function picks out the library, so the version and file shown
    // belong to the copy this run is bound to.
    const LoadedLibrary qz = LibraryOf(reinterpret_cast<const void*>(&QZ_CreateObject));
    // The temporary strings behind c_str() live until the end of the full printf statement, so the
    // pointers stay valid while it prints.
    std::printf("qzpack %s, qzstream %s%s, %s\n", QZSTREAM_VERSION, qz.version.c_str(),
                qz.file.empty() ? "" : (" (" + qz.file + ")").c_str(), AvVersions().c_str());
}

// One request per distinct input: --video and --audio may name one file.
std::vector<InputRequest> Requests(const PackOptions& opt) {
    // The video request always goes in first and a separate audio request last. main relies on
    // this order when it takes the two input names from front() and back().
    std::vector<InputRequest> requests;
    InputRequest video;
    video.path = opt.both.empty() ? opt.video : opt.both;
    video.video = true;
    video.videoStream = opt.videoStream;
    video.videoCodec = opt.codec;
    video.timeoutSeconds = opt.timeoutSeconds;
    // One file serves both kinds, so it is opened once. Missing audio is acceptable only when the
    // file came in as `both`; an explicit audio path equal to the video path leaves audio
    // required.
    if (!opt.both.empty() || opt.audio == opt.video) {
        video.audio = true;
        video.audioOptional = !opt.both.empty();
        video.audioStream = opt.audioStream;
        video.audioCodec = opt.audioCodec;
        video.sampleRate = opt.sampleRate;
        requests.push_back(video);
        return requests;
    }
    requests.push_back(video);
    // With no audio path the list holds the video request alone, and main's audioName then equals
    // videoName.
    if (!opt.audio.empty()) {
        InputRequest audio;
        audio.path = opt.audio;
        audio.audio = true;
        audio.audioStream = opt.audioStream;
        audio.audioCodec = opt.audioCodec;
        audio.sampleRate = opt.sampleRate;
        audio.timeoutSeconds = opt.timeoutSeconds;
        requests.push_back(audio);
    }
    return requests;
}

// Messages go to stderr because the packed stream itself may go to standard output. The same
// function is handed to the inputs, the field and code checks and the change tracker as their way
// to report.
void Note(const std::string& message) {
    std::fprintf(stderr, "qzpack: %s\n", message.c_str());
}

// Hands the status back so that a caller can report and leave main in one return statement.
int Fail(int status, const std::string& message) {
    Note(message);
    return status;
}

// The progress line on a terminal: frames, bytes read, position, speed.
class Progress {
  public:
    // m_shown starts at m_began, which works only because m_began is declared first: members are
    // initialized in declaration order.
    Progress() : m_shown(m_began) {}

    void Update(uint64_t frames, const MediaInputs& inputs, int64_t atUs) {
        // The clock is read only on every 64th packed frame (64, 128, ...), which keeps the cost
        // per frame low. Without a terminal nothing is printed.
        if (!m_on || (frames & 63) != 0) {
            return;
        }
        const SteadyClock::time_point now = SteadyClock::now();
        // At most two lines a second, and none in the first second. The second limit also keeps
        // the divisor for the speeds at 1 or more.
        if (now - m_shown < std::chrono::milliseconds(500) ||
            now - m_began < std::chrono::seconds(1)) {
            return;
        }
        m_shown = now;
        m_any = true;
        const double seconds = std::chrono::duration<double>(now - m_began).count();
        const double mb = static_cast<double>(inputs.BytesRead()) / 1e6;
        // The carriage return rewrites the line in place, and the trailing blanks cover leftovers
        // of a slightly longer one. The last figure is stream time over elapsed time: position 120
        // s after 10 s of work shows 12.0x.
        std::fprintf(stderr, "\rqzpack: %llu frames, %.1f MB read, at %s, %.1f MB/s, %.1fx   ",
                     static_cast<unsigned long long>(frames), mb, ClockText(atUs).c_str(),
                     mb / seconds, static_cast<double>(atUs) / 1e6 / seconds);
    }

    // Must run before any other message, or that text would land on the unfinished progress line.
    // Calling it again without a new Update prints nothing.
    void End() {
        if (m_any) {
            std::fputc('\n', stderr);
            m_any = false;
        }
    }

  private:
    using SteadyClock = std::chrono::steady_clock;
    const bool m_on = IsTerminal(stderr);
    const SteadyClock::time_point m_began = SteadyClock::now();
    SteadyClock::time_point m_shown;
    bool m_any = false;
};

// Sends out the bytes a Sh coder still carries: one more video input, with
// the last frame's header fields, completes their chunk with units every
// decoder skips (common/sh_stream_end.h). `appended` is their length.
bool EndShVideo(QZ_Coder* coder, QZ_FrameInfo last, qzmedia::VideoCodec codec,
                uint64_t videoBytesFed, PackOutput& out, size_t& appended, std::string& error) {
    uint8_t ending[qzmedia::kMaxShStreamEndLen];
    // Only the remainder matters, since full chunks have already gone out. With 1024-byte chunks,
    // 2500 bytes fed leave 2500 - 2048 = 452 carried.
    appended = qzmedia::ShStreamEnd(codec, videoBytesFed % qzmedia::kShChunkSize, ending);
    // A length of zero means there is nothing to feed: the call succeeds, and main leaves out its
    // closing line about filler.
    if (appended == 0) {
        return true;
    }
    // `last` is a copy, so the caller's frame keeps its own pointer. The ending lives on this
    // stack frame and is gone after the return.
    last.pInData = ending;
    last.nInLen = static_cast<uint32_t>(appended);
    // The length is signed, so a negative one is refused here before the cast to size_t could turn
    // it into a huge size.
    if (QZ_InputData(coder, &last) != QZ_OK || last.nOutLen < 0) {
        error = "the Sh coder refused the ending of the video stream";
        return false;
    }
    return out.Write(last.pOutData, static_cast<size_t>(last.nOutLen), qzmedia::kShVideoPacketSize,
                     error);
}

}  // namespace

int main(int argc, char** argv) {
    KeepStandardDescriptors();
    PackOptions opt;
    std::string error;
    if (argc == 1) {
        std::fputs(kPackUsage, stderr);
        return kExitUsage;
    }
    switch (ParsePackArgs(argc, argv, opt, error)) {
        case Parsed::Help: std::fputs(kPackUsage, stdout); return FinishStandardOutput("qzpack");
        case Parsed::Version: PrintVersions(); return FinishStandardOutput("qzpack");
        case Parsed::Error:
            std::fprintf(stderr, "qzpack: %s (qzpack --help lists the options)\n", error.c_str());
            return kExitUsage;
        case Parsed::Run: break;
    }
    ShowLibraryLog(opt.verbose);
    avformat_network_init();
    // Relies on the parser having set a format whenever it returns Parsed::Run; the optional is
    // not tested here.
    const qzmedia::Format format = *opt.format;

    OutputRules rules;
    rules.inputs = {opt.video, opt.audio, opt.both};
    rules.outputs = {opt.output};
    rules.overwrite = opt.overwrite;
    rules.tool = "qzpack";
    // Checked before any input is opened, so a refused output path costs no wait on a slow or
    // network input.
    if (!CheckOutputs(rules, error)) {
        return Fail(kExitUsage, error);
    }

    MediaInputs inputs(Note);
    InputError inputError;
    const std::vector<InputRequest> requests = Requests(opt);
    // From here a signal ends the run with what it has: also a wait for a
    // network input's first bytes.
    CatchInterrupts(&MediaInputs::StopAll);
    for (const InputRequest& r : requests) {
        if (!inputs.Open(r, inputError)) {
            // A signal can make Open fail too, so it is asked about first; otherwise the stop
            // would be reported as an input error.
            return Interrupted() ? Fail(kExitFailure,
                                        r.path + ": stopped by a signal before anything arrived")
                                 : Fail(inputError.status, inputError.message);
        }
    }
    // The first request always asks for video, and the loop above returns on any failed Open. The
    // reference is used until the end of the run, so `inputs` has to outlive it.
    const VideoInfo& vinfo = *inputs.Video();
    const std::string& videoName = requests.front().path;
    const std::string& audioName = requests.back().path;

    const CarriedFields fields =
        ChooseCarriedFields(opt, format, vinfo, inputs.Audio(), videoName, audioName, Note);
    if (fields.truncated && !opt.allowTruncated) {
        // Name the file whose fields do not fit.
        const std::string where = !fields.truncatedVideo ? audioName
                                  : fields.truncatedAudio && audioName != videoName
                                      ? videoName + " and " + audioName
                                      : videoName;
        return Fail(kExitUsage, RefusalMessage(where));
    }
    // The rate given in the options wins, then the input's own, then 25/1. Numerator and
    // denominator are chosen by the same conditions, so they always come from one source:
    // 30000/1001 never becomes 30000/1.
    inputs.SetVideoRate(opt.fps             ? static_cast<int>(opt.fps->num)
                        : vinfo.rateNum > 0 ? vinfo.rateNum
                                            : 25,
                        opt.fps             ? static_cast<int>(opt.fps->den)
                        : vinfo.rateNum > 0 ? vinfo.rateDen
                                            : 1);
    inputs.SetG711FrameBytes(opt.audioFrameBytes);

    const int32_t streamType = qzmedia::StreamTypeOf(format);
    const uint32_t videoCode = opt.videoCode.value_or(qzmedia::DefaultVideoCode(vinfo.codec));
    // Without audio the AAC default merely fills the variable: CheckCodes receives nullopt for it,
    // and no audio frame will use it.
    const uint32_t audioCode = opt.audioCode.value_or(qzmedia::DefaultAudioCode(
        inputs.Audio() ? inputs.Audio()->codec : qzmedia::AudioCodec::Aac));
    bool codeTruncated = false;
    const std::string codeProblem = CheckCodes(
        format, videoCode, inputs.Audio() ? std::optional<uint32_t>(audioCode) : std::nullopt,
        codeTruncated, Note);
    if (!codeProblem.empty()) {
        return Fail(kExitUsage, codeProblem);
    }
    if (codeTruncated && !opt.allowTruncated) {
        return Fail(kExitUsage, videoName + ": refusing to pack a code the format cannot hold: " +
                                    "give another --audio-code, or --allow-truncated-fields");
    }

    // From a successful creation on, each way out has to destroy the coder: the failed Open below
    // does so itself, and all later paths leave the loop and pass the one call after it.
    QZ_Coder* coder = nullptr;
    const int32_t created = QZ_CreateObject(0, streamType, &coder);
    if (created != QZ_OK || coder == nullptr) {
        return Fail(kExitFailure, "cannot create a coder (status " + std::to_string(created) + ")");
    }
    PackOutput out(opt.output, streamType == QZ_STREAM_SH);
    // Opened after the checks of fields and codes, so a run refused by those returns before
    // reaching the output.
    if (!out.Open(error)) {
        QZ_DestroyObject(coder);
        return Fail(kExitFailure, error);
    }

    Progress progress;
    uint64_t videoFrames = 0, keyFrames = 0, audioFrames = 0;
    uint64_t videoBytesFed = 0;  // what a Sh coder has chunked or carries
    QZ_FrameInfo lastVideo{};
    uint64_t skipped = 0;
    bool damaged = false, timedOut = false, outputFailed = false;
    int64_t lastUs = 0;
    int status = kExitOk;
    // Damage is survived: one warning line each, and the run goes on unless
    // -xerror asks to stop at the first. Returns whether to go on.
    auto survive = [&](const Damage& d) {
        // Ends the progress line first so that the warning starts on a line of its own.
        progress.End();
        Note(d.message + (!d.packedAsItIs        ? ""
                          : opt.stopAtFirstError ? "; -xerror stops the run before it"
                                                 : "; packed as it is"));
        // The three outcomes are kept apart for the closing report, but each of them makes the
        // exit status a failure even though the output is kept.
        if (d.frameSkipped) {
            ++skipped;
        } else if (d.timedOut) {
            timedOut = true;
        } else {
            damaged = true;
        }
        return !opt.stopAtFirstError;
    };
    // A time past the packets' last year is noted once.
    StreamChanges changes(opt, format, vinfo, inputs.Audio(), fields, videoName, audioName, Note);
    uint32_t width = 0, height = 0, rate = 0;  // rate: frame or sample
    bool timeWrapNoted = false;
    MediaFrame m;
    Damage damage;
    bool goOn = true;
    while (goOn) {
        const MediaInputs::Result r = inputs.Next(m, inputError);
        // Drained before the result is looked at, so that damage found just before the end or an
        // error is still reported. If -xerror stops here, the frame in `m` is not packed.
        while (goOn && inputs.NextDamage(damage)) {
            goOn = survive(damage);
        }
        if (r == MediaInputs::Result::End || !goOn) {
            break;
        }
        // Only recorded here. What happens to the frames already packed is decided after the loop,
        // once the Sh ending has been written.
        if (r == MediaInputs::Result::Error) {
            status = inputError.status;
            error = inputError.message;
            break;
        }
        // A change the stream cannot carry on through ends the run with status still kExitOk, so
        // the packed part is committed; the cleared goOn then turns the exit status into a
        // failure.
        if (!(m.video ? changes.Video(m, rate, width, height) : changes.Audio(m, rate))) {
            progress.End();
            Note(changes.StopMessage());
            goOn = false;
            break;
        }
        // Zeroed for each frame, so an audio frame cannot inherit the size or frame rate of the
        // video frame before it.
        QZ_FrameInfo f{};
        if (m.video) {
            f.nMediaType = QZ_MEDIA_VIDEO;
            f.nSubType = m.key ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED;
            f.nEncodeType = videoCode;
            f.nFrameRate = static_cast<uint8_t>(rate);
            f.nWidth = static_cast<uint16_t>(width);
            f.nHeight = static_cast<uint16_t>(height);
        } else {
            f.nMediaType = QZ_MEDIA_AUDIO;
            f.nEncodeType = audioCode;
            f.nSampleRate = static_cast<uint16_t>(rate);
        }
        // The input's frame number: a skipped frame leaves a gap, as in the input.
        f.nFrameSeq = static_cast<uint32_t>(m.number);
        f.pInData = m.data;
        f.nInLen = static_cast<uint32_t>(m.size);
        // Negative times count as the start of the recording, which also keeps the cast to an
        // unsigned number of seconds from wrapping.
        const int64_t us = m.timeUs < 0 ? 0 : m.timeUs;
        // Times may step back between frames, for instance where audio and video interleave; the
        // maximum keeps the shown position from doing so.
        lastUs = std::max(lastUs, us);
        // Whole seconds only: a frame at 2,500,000 us gets the start time plus 2 s.
        const StartTime t = AddSeconds(opt.start, static_cast<uint64_t>(us / 1000000));
        if (t.year > 2063 && !timeWrapNoted) {
            timeWrapNoted = true;
            Note(std::string(m.video ? "video" : "audio") + " frame " + std::to_string(m.number) +
                 " (at " + ClockText(us) +
                 ") is past 2063-12-31 23:59:59, the last time the packets hold: from here "
                 "their times count on from 2000-01-01");
        }
        qzmedia::SetRecordTime(f, t);

        const std::string what = (m.video ? videoName : audioName) + ": " +
                                 std::string(m.video ? "video" : "audio") + " frame " +
                                 std::to_string(m.number) + " (at " + ClockText(us) + ")";
        // Tested before the coder sees the frame. The `continue` goes back to the loop condition,
        // so -xerror ends the run there.
        if (m.size > QZ_MAX_INPUT_LEN) {
            goOn = survive({true, what + " is skipped: it is " + std::to_string(m.size) +
                                      " bytes; the library takes at most " +
                                      std::to_string(QZ_MAX_INPUT_LEN) +
                                      " bytes a frame (encode at a lower bit rate)"});
            continue;
        }
        if (QZ_InputData(coder, &f) != QZ_OK || f.nOutLen < 0) {
            // The library's own words for why (qzstream_rules.h).
            const int reason = QZ_CheckFrame(streamType, &f, f.pOutData);
            goOn = survive(
                {true, what + " is skipped: the " + std::string(qzmedia::FormatTitle(format)) +
                           " coder refused its " + std::to_string(m.size) + " bytes (" +
                           QZ_RefusalName(reason) + ": " + QZ_RefusalMessage(reason) + ")"});
            continue;
        }
        // Only Sh video passes a packet size: its coder cuts the stream into chunks, so one frame
        // does not match one packet.
        const size_t packetSize =
            m.video && streamType == QZ_STREAM_SH ? qzmedia::kShVideoPacketSize : 0;
        if (!out.Write(f.pOutData, static_cast<size_t>(f.nOutLen), packetSize, error)) {
            status = kExitFailure;
            outputFailed = true;
            break;
        }
        if (m.video) {
            ++videoFrames;
            keyFrames += m.key ? 1 : 0;
            // Counts accepted frames only. Skipped ones never reached the coder's chunks, and
            // counting them would give EndShVideo a wrong remainder.
            videoBytesFed += m.size;
            // Kept for its header fields, which the Sh ending reuses; EndShVideo replaces the
            // input pointer and length.
            lastVideo = f;
        } else {
            ++audioFrames;
        }
        progress.Update(videoFrames + audioFrames, inputs, lastUs);
    }
    progress.End();
    // Also after a signal, a skipped frame or a failed input, so that a
    // recording keeps its last frame. Failing here fails the output.
    size_t shEnding = 0;
    std::string endError;
    // Has to come before the coder is destroyed, since the coder holds the unfinished chunk. It is
    // left out after a failed write and when no video was packed.
    if (!outputFailed && streamType == QZ_STREAM_SH && videoFrames != 0 &&
        !EndShVideo(coder, lastVideo, vinfo.codec, videoBytesFed, out, shEnding, endError)) {
        // `error` is about to be overwritten, so the earlier input failure is printed now.
        if (status != kExitOk) {
            Note(error);  // the input's failure came first
        }
        status = kExitFailure;
        error = endError;
        outputFailed = true;
    }
    QZ_DestroyObject(coder);
    const bool packed = videoFrames != 0;
    changes.End();
    // Audio alone does not count as success: 500 audio frames and no video frame still fail here.
    if (status == kExitOk && !packed) {
        status = kExitFailure;
        error = videoName + ": no video frames were read";
    }
    // An input that fails after frames were packed keeps them (exit 1);
    // only a failed output loses its file.
    if (status != kExitOk && packed && !outputFailed) {
        Note(error);
        status = kExitOk;
        damaged = true;
    }
    // The only place where the output is committed, reached with a good status; any earlier
    // failure that still stands skips it.
    if (status == kExitOk && !out.Commit(error)) {
        status = kExitFailure;
    }
    if (status != kExitOk) {
        // Output written straight through cannot be taken back, so the message says where the
        // partial data remains.
        if (out.WritesThrough() && !outputFailed) {
            error += " (what was packed before stays in " +
                     (opt.output == "-" ? std::string("standard output") : opt.output) + ")";
        }
        return Fail(status, error);
    }
    std::fprintf(
        stderr, "qzpack: %s: %llu video frames (%llu key), %llu audio frames%s%s%s%s\n",
        opt.output.c_str(), static_cast<unsigned long long>(videoFrames),
        static_cast<unsigned long long>(keyFrames), static_cast<unsigned long long>(audioFrames),
        skipped != 0 ? (", " + std::to_string(skipped) + " skipped").c_str() : "",
        damaged ? ", the input was damaged" : "", timedOut ? ", the input ended by --timeout" : "",
        Interrupted() ? "; stopped by a signal; the output holds everything packed before it" : "");
    if (shEnding != 0) {
        std::fprintf(stderr,
                     "qzpack: the last %llu video bytes went out in a Sh chunk completed by %zu "
                     "bytes of filler data and end of stream, which decoders skip\n",
                     static_cast<unsigned long long>(videoBytesFed % qzmedia::kShChunkSize),
                     shEnding);
    }
    // Success needs a run with nothing skipped, damaged, timed out or stopped early. The Sh ending
    // does not count against it, as it adds only data that decoders skip.
    return skipped != 0 || damaged || timedOut || !goOn || Interrupted() ? kExitFailure : kExitOk;
}
