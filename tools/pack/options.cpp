// qzpack's command line (options.h).
#include "pack/options.h"

#include <cstdio>

#include "cli/cli.h"
#include "wire_codes.h"

namespace qztools {

// The parser below doesn't read this text, so an option, limit or default changed there has to be
// changed here by hand. The parser also takes spellings the text leaves out: -h, --input, --output
// and --xerror.
const char kPackUsage[] =
    "usage: qzpack --format tolv|new|sh (-i FILE | --video FILE [--audio FILE]) -o OUT [options]\n"
    "FILE is anything FFmpeg's libavformat reads: raw H.264/H.265 Annex B, MP4/MOV, MKV/WebM,\n"
    "MPEG-TS, FLV, WAV, raw G.711 (.alaw/.ulaw), ADTS or M4A AAC; - for standard input; a URL\n"
    "such as tcp://HOST:PORT or udp://HOST:PORT. OUT may be - (standard output), a FIFO or a\n"
    "device. Every stream has video: audio alone is not packed.\n"
    "  -i FILE                  video and audio from one file (audio only if it has some)\n"
    "  --video FILE             the video (H.264 or H.265); --audio may name the same file\n"
    "  --audio FILE             the audio (A-law, mu-law or AAC)\n"
    "  --video-stream N         the stream to take, by its index as ffprobe lists it\n"
    "  --audio-stream N         (default: the first video and the first audio stream)\n"
    "  --codec h264|h265        the video codec expected; reads a raw stream libavformat\n"
    "                           cannot recognise\n"
    "  --audio-codec alaw|ulaw|aac  the audio codec expected; raw G.711 is known by this or\n"
    "                           by the extension .alaw/.al or .ulaw/.ul/.mu\n"
    "  --fps N[/D]              frame rate of the video, e.g. 30000/1001 (default: the\n"
    "                           stream's); the packets carry it rounded\n"
    "  --size WxH               picture size to carry (default: the stream's)\n"
    "  --sample-rate HZ         sample rate to carry (default: the stream's; raw G.711 8000)\n"
    "  --allow-truncated-fields pack even when a size or rate does not fit the format's fields\n"
    "  --video-code N           the host's video encoding code (default 4 H.264, 2 H.265)\n"
    "  --audio-code N           the host's audio encoding code (default 14 A-law, 13 mu-law,\n"
    "                           26 AAC)\n"
    "  --audio-frame BYTES      G.711 bytes per audio frame (default 160: 20 ms at 8000 Hz)\n"
    "  --start \"YYYY-MM-DD HH:MM:SS\"  time of the first frame (default 2000-01-01 00:00:00);\n"
    "                           later frames add their presentation time\n"
    "  -v, --verbose            show FFmpeg's own log lines too\n"
    "  -y                       replace OUT if it exists (a link to nothing: the link itself)\n"
    "  -n                       never replace an existing OUT (without -y or -n: ask on a\n"
    "                           terminal, refuse elsewhere)\n"
    "  --timeout SECONDS        end a network input that sends nothing for this long\n"
    "                           (what arrived is packed; exit status 1)\n"
    "  -xerror                  stop at the first frame that cannot be packed (default: skip\n"
    "                           it with a warning and go on)\n"
    "  --help, --version\n"
    "Exit status: 0 done; 1 frames were skipped, the input was damaged or truncated, a\n"
    "signal or --timeout ended the run, or an output failed (what was packed is kept);\n"
    "2 a usage error, a missing input or an unsupported input, before anything was\n"
    "packed.\n";

namespace {

// On failure out keeps its old value. Callers rely on that: their n starts at 0 and is still 0
// after a number that did not parse.
bool ParseNumber(const std::string& s, uint32_t max, uint32_t& out) {
    const std::optional<uint64_t> v = ParseUnsigned(s, max);
    if (!v) {
        return false;
    }
    out = static_cast<uint32_t>(*v);
    return true;
}

}  // namespace

// Walks the arguments once, left to right, storing each value into o as it goes, and checks
// combinations only after the loop. The first decisive word wins: "--help --bogus" gives Help,
// while "--codec vp9 --help" gives Error. After Error, o may hold part of the command line, even
// the refused value, so only error is meaningful then.
Parsed ParsePackArgs(int argc, char** argv, PackOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            return Parsed::Help;
        }
        if (a == "--version") {
            return Parsed::Version;
        }
        if (a == "--allow-truncated-fields") {
            o.allowTruncated = true;
            continue;
        }
        if (a == "-v" || a == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (a == "-y" || a == "-n") {
            const Overwrite rule = a == "-y" ? Overwrite::Always : Overwrite::Never;
            // Ask doubles as "neither given yet". Repeating the same switch passes; "-y -n" in
            // either order does not.
            if (o.overwrite != Overwrite::Ask && o.overwrite != rule) {
                error = "-y and -n contradict each other: give one";
                return Parsed::Error;
            }
            o.overwrite = rule;
            continue;
        }
        if (a == "-xerror" || a == "--xerror") {
            o.stopAtFirstError = true;
            continue;
        }
        // Options without a value have all been handled above and skipped the rest of the loop.
        // What gets here needs a following word, so a new plain switch belongs above this line, or
        // it would swallow the next argument. A last word that is simply unknown also ends here,
        // hence the two-way message.
        if (i + 1 >= argc) {
            error = "missing value or unknown option: " + a;
            return Parsed::Error;
        }
        // The next word is taken whatever it looks like, which lets "-" through as a file name.
        const std::string v = argv[++i];
        // A second input or output would silently replace the first.
        const std::string* once = a == "--video"                 ? &o.video
                                  : a == "--audio"               ? &o.audio
                                  : a == "-i" || a == "--input"  ? &o.both
                                  : a == "-o" || a == "--output" ? &o.output
                                                                 : nullptr;
        // An empty string means "not given yet". Both spellings of an option point to the same
        // field, so "-i a.mp4 --input b.mp4" is refused too. Options outside this list may repeat,
        // and the last one wins.
        if (once != nullptr && !once->empty()) {
            error = a + " given twice (" + *once + ", " + v + "): qzpack takes one";
            return Parsed::Error;
        }
        // The branches below may store a value even when it is bad; they only clear ok, and the
        // check after the chain turns that into Error.
        uint32_t n = 0;
        bool ok = true;
        if (a == "--format") {
            o.format = qzmedia::ParseFormatName(v);
            ok = o.format.has_value();
        } else if (a == "--video") {
            o.video = v;
        } else if (a == "--audio") {
            o.audio = v;
        } else if (a == "-i" || a == "--input") {
            o.both = v;
        } else if (a == "-o" || a == "--output") {
            o.output = v;
        } else if (a == "--video-stream" || a == "--audio-stream") {
            // The bound also keeps the cast to int from going negative.
            ok = ParseNumber(v, 65535, n);
            (a == "--video-stream" ? o.videoStream : o.audioStream) = static_cast<int>(n);
        } else if (a == "--codec") {
            // ok decides, not the stored codec: any word other than h265 stores H264, but an
            // unlisted one ends in the error below.
            ok = v == "h264" || v == "h265";
            o.codec = v == "h265" ? qzmedia::VideoCodec::H265 : qzmedia::VideoCodec::H264;
        } else if (a == "--audio-codec") {
            ok = v == "alaw" || v == "ulaw" || v == "aac";
            o.audioCodec = v == "alaw"   ? qzmedia::AudioCodec::ALaw
                           : v == "ulaw" ? qzmedia::AudioCodec::ULaw
                                         : qzmedia::AudioCodec::Aac;
        } else if (a == "--fps") {
            o.fps = ParseFrameRate(v, 255);
            ok = o.fps.has_value();
        } else if (a == "--size") {
            // "1920x1080" splits at index 4 into width 1920 and height 1080. Without an x the
            // parsing is skipped. 0xFFFF caps each side at 65535.
            const size_t x = v.find('x');
            uint32_t w = 0, h = 0;
            ok = x != std::string::npos && ParseNumber(v.substr(0, x), 0xFFFF, w) &&
                 ParseNumber(v.substr(x + 1), 0xFFFF, h);
            o.width = w;
            o.height = h;
        } else if (a == "--video-code") {
            ok = ParseNumber(v, 0xFFFFFFFFu, n);
            o.videoCode = n;
        } else if (a == "--audio-code") {
            ok = ParseNumber(v, 0xFFFFFFFFu, n);
            o.audioCode = n;
        } else if (a == "--audio-frame") {
            // Zero parses as a number, so it has to be refused separately.
            ok = ParseNumber(v, 65535, n) && n != 0;
            o.audioFrameBytes = n;
        } else if (a == "--sample-rate") {
            ok = ParseNumber(v, 65535, n) && n != 0;
            o.sampleRate = n;
        } else if (a == "--timeout") {
            ok = ParseNumber(v, 86400, n) && n != 0;
            o.timeoutSeconds = n;
        } else if (a == "--start") {
            // sscanf writes straight into o.start and returns how many fields it filled. A date
            // alone, "2024-05-01", fills 3 of 6 and is refused before the ranges are looked at.
            StartTime& t = o.start;
            ok = std::sscanf(v.c_str(), "%u-%u-%u %u:%u:%u", &t.year, &t.month, &t.day, &t.hour,
                             &t.minute, &t.second) == 6 &&
                 t.year >= 2000 && t.year <= 2063 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                 t.day <= 31 && t.hour < 24 && t.minute < 60 && t.second < 60;
        } else {
            // Reached by an unknown option that has a word after it; one at the very end was
            // caught before its value was read.
            error = "unknown option: " + a;
            return Parsed::Error;
        }
        if (!ok) {
            error = "bad value for " + a + ": " + v +
                    (a == "--fps"
                         ? " (N or N/D, above 0 and at most 255: the frame record holds a byte)"
                         : "");
            return Parsed::Error;
        }
    }
    // Checked after the loop so that the order of the options does not matter.
    if (!o.both.empty() && (!o.video.empty() || !o.audio.empty())) {
        error = "-i names both inputs: give either -i or --video/--audio";
        return Parsed::Error;
    }
    if (!o.format || (o.video.empty() && o.both.empty()) || o.output.empty()) {
        // The second message appears only when --audio came without --video. Since -i together
        // with --audio was refused just above, no video input was named at all in that case.
        error = o.audio.empty() || !o.video.empty()
                    ? "--format, --video (or -i) and -o are required"
                    : "--audio needs --video: qzpack packs video, with audio beside it";
        return Parsed::Error;
    }
    // New has packet types for encoding codes 1, 2 and 4 only: every frame
    // would be refused.
    if (*o.format == qzmedia::Format::New && o.videoCode && *o.videoCode != qzwire::kVideoCodeOne &&
        *o.videoCode != qzwire::kVideoCodeH265 && *o.videoCode != qzwire::kVideoCodeH264) {
        // The test above dereferences o.format, so it must stay behind the check that a format was
        // given. Without --video-code it does not apply.
        error = "--video-code " + std::to_string(*o.videoCode) +
                ": New packets have a type only for the codes 1, 2 and 4";
        return Parsed::Error;
    }
    // From here the caller can count on a format, an output and exactly one of -i and --video,
    // with --audio only beside --video.
    return Parsed::Run;
}

}  // namespace qztools
