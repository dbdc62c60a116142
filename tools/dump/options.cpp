// qzdump's command line (options.h).
#include "dump/options.h"

#include "cli/cli.h"

namespace qztools {

// Turns the command line into a DumpOptions in two stages. One pass over the arguments fills the
// fields and stops with a message at the first bad one; checks across options follow once all are
// read, since options may come in any order. Fields start at defaults that mean "not given" (an
// empty string, an empty optional, Overwrite::Ask), and the checks for repeats and conflicts rely
// on them. The usage text describes the same options and must be kept in step with the parser by
// hand.
const char kDumpUsage[] =
    "usage: qzdump [options] FILE|-|URL\n"
    "URL is a stream libavformat reads, such as udp://@:PORT or tcp://HOST:PORT\n"
    "  --format tolv|new|sh  the stream's format (default: detected from its first bytes)\n"
    "  --json                JSON lines instead of compact lines\n"
    "  --head N              list only the first N packets (the summary counts all)\n"
    "  --video-out F         write the video payloads to F (Sh: the chunks, reassembled)\n"
    "  --audio-out F         write the audio payloads to F\n"
    "  --remux OUT           put video and audio into a container: .mkv, .mp4 or .ts\n"
    "  --remux-format NAME   the container (a libavformat muxer name) whatever OUT ends in\n"
    "  --fps N[/D]           the video frame rate for --remux, e.g. 30000/1001 (default:\n"
    "                        from the packets)\n"
    "  -ss TIME              start at the key frame at or before TIME into the stream\n"
    "  -to TIME              end before the first frame at or after TIME\n"
    "  -t DURATION           end DURATION after the start (-ss, or the stream's first frame)\n"
    "                        TIME and DURATION: [[HH:]MM:]SS[.mmm] or seconds; TIME also a\n"
    "                        wall-clock \"YYYY-MM-DD HH:MM:SS[.mmm]\" as the packets carry it.\n"
    "                        A file is sought (qzread's seeker), not read up to the start;\n"
    "                        a pipe is read through into a temporary file first\n"
    "  --cut OUT             write the range as a stream of the same format: the packets\n"
    "                        byte for byte from the key frame on (Sh: the bytes before the\n"
    "                        key frame made filler; the last video packet completed with\n"
    "                        filler and an end of stream)\n"
    "  --timeout SECONDS     end a network input that sends nothing for this long\n"
    "  -v, --verbose         show FFmpeg's own log lines too\n"
    "  -y                    replace outputs that exist (a link to nothing: the link itself)\n"
    "  -n                    never replace an existing output (without -y or -n: ask on a\n"
    "                        terminal, refuse elsewhere)\n"
    "  --help, --version\n"
    "FILE - is standard input; F or OUT - is standard output (the listing then goes to\n"
    "standard error).\n"
    "exit status: 0 for a valid stream, 1 for a damaged one, a failed write or a run stopped\n"
    "by a signal, 2 for a usage or file error or an input that is no stream at all\n";

// On false, o keeps whatever was set before the bad argument, so the caller should use only error
// then.
bool ParseDumpArgs(int argc, char** argv, DumpOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it. It is called last in
        // each branch's condition: with no argument left it returns false, the remaining branches
        // fail to match too, and the final else reports the option.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            // Returning here skips the checks after the loop, so --help needs no input. A bad
            // argument before it still fails first, and those after it are not looked at.
            o.help = true;
            return true;
        } else if (a == "--version") {
            o.version = true;
            return true;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-y" || a == "-n") {
            const Overwrite rule = a == "-y" ? Overwrite::Always : Overwrite::Never;
            // Repeating the same flag is fine; only -y with -n, in either order, is refused.
            if (o.overwrite != Overwrite::Ask && o.overwrite != rule) {
                error = "-y and -n contradict each other: give one";
                return false;
            }
            o.overwrite = rule;
        } else if (a == "--format" && value(v)) {
            const std::optional<qzmedia::Format> f = qzmedia::ParseFormatName(v);
            if (!f) {
                error = "unknown format: " + v;
                return false;
            }
            // A repeated --format replaces the earlier one; without it the field stays
            // QZR_FORMAT_AUTO.
            o.format = qzmedia::StreamTypeOf(*f);
        } else if (a == "--head" && value(v)) {
            // UINT64_MAX is the default of head, for no limit, so the largest value accepted is
            // one less.
            const std::optional<uint64_t> n = ParseUnsigned(v, UINT64_MAX - 1);
            if (!n) {
                error = "bad value for --head: " + v;
                return false;
            }
            o.head = *n;
        } else if (a == "--fps" && value(v)) {
            o.fps = ParseFrameRate(v, 1000);
            if (!o.fps) {
                error = "bad value for --fps: " + v;
                return false;
            }
        } else if ((a == "-ss" || a == "-to" || a == "-t") && value(v)) {
            // A reference to the field the option sets, so parsing and the error message are
            // shared by all three.
            std::optional<TimeArg>& t = a == "-ss" ? o.start : a == "-to" ? o.to : o.duration;
            // The flag is true for -ss and -to, which may be wall-clock times, and false for -t,
            // which is a length.
            t = ParseTimeArg(v, a != "-t");
            if (!t) {
                error = "bad time for " + a + ": " + v +
                        " ([[HH:]MM:]SS[.mmm], seconds, or \"YYYY-MM-DD HH:MM:SS\")";
                return false;
            }
        } else if ((a == "--video-out" || a == "--audio-out" || a == "--remux" ||
                    a == "--remux-format" || a == "--cut") &&
                   value(v)) {
            // The last case is --remux-format by elimination: an option added to the condition
            // above needs its own case here, or it would set the container name.
            std::string& out = a == "--video-out"   ? o.videoOut
                               : a == "--audio-out" ? o.audioOut
                               : a == "--remux"     ? o.remux
                               : a == "--cut"       ? o.cut
                                                    : o.remuxFormat;
            // An option given where the name belongs (--remux -y out.mkv) would
            // become the output, and the name after it a second input. "-" is
            // standard output; a file whose name starts with '-' is ./-name.
            if (a != "--remux-format" && v.size() > 1 && v[0] == '-') {
                error = a + " takes an output name, not " + v + ", which looks like an option (" +
                        v + " goes before " + a + "; a file named so: ./" + v + ")";
                return false;
            }
            // A second one would silently replace the first.
            if (!out.empty()) {
                error = a + " given twice (" + out + ", " + v + "): qzdump takes one";
                return false;
            }
            out = v;
        } else if (a == "--timeout" && value(v)) {
            const std::optional<uint64_t> n = ParseUnsigned(v, 86400);
            // Zero is refused because timeoutSeconds uses it for no timeout. The upper bound keeps
            // the cast to uint32_t below from losing anything.
            if (!n || *n == 0) {
                error = "bad value for --timeout: " + v;
                return false;
            }
            o.timeoutSeconds = static_cast<uint32_t>(*n);
        } else if (a == "-" || (!a.empty() && a[0] != '-')) {
            // Reached by a lone "-" or an argument not starting with a dash. An empty argument
            // goes to the else below, so a non-empty o.input means one was given.
            if (!o.input.empty()) {
                error = "two inputs given (" + o.input + ", " + a + "): qzdump reads one";
                return false;
            }
            o.input = a;
        } else {
            error = "unknown option or missing value: " + a;
            return false;
        }
    }
    if (o.input.empty()) {
        error = "no input given";
        return false;
    }
    if (o.to && o.duration) {
        error = "-to and -t both give the end: give one";
        return false;
    }
    // Each comparison adds 0 or 1: "--video-out - --cut -" gives 2 and is refused, as the two
    // outputs would mix in one stream. An input of "-" is standard input and does not count.
    const int toStdout =
        (o.videoOut == "-") + (o.audioOut == "-") + (o.remux == "-") + (o.cut == "-");
    if (toStdout > 1) {
        error = "only one output can be standard output";
        return false;
    }
    // Both only shape the container, so without --remux they would have no effect.
    if ((o.fps || !o.remuxFormat.empty()) && o.remux.empty()) {
        error = "--fps and --remux-format go with --remux";
        return false;
    }
    return true;
}

}  // namespace qztools
