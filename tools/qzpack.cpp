// qzpack: packs an H.264 or H.265 Annex B stream, and optionally a G.711 or
// ADTS AAC audio file, into a TOLV, New or Sh stream through the library, as a
// host does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/cli.h"
#include "file_util.h"
#include "pack/media_split.h"
#include "qzstream.h"

#if defined(_WIN32)
#include <io.h>
#define QZ_ISATTY(fd) _isatty(fd)
#define QZ_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define QZ_ISATTY(fd) isatty(fd)
#define QZ_FILENO(f) fileno(f)
#endif

using namespace qztools;

namespace {

const char kUsage[] =
    "usage: qzpack --format tolv|new|sh --video FILE [--audio FILE] -o OUT [options]\n"
    "  --codec h264|h265        video codec (default: h265 for .h265/.hevc files, else h264)\n"
    "  --audio-codec alaw|ulaw|aac  audio codec (default: from the extension .alaw/.al,\n"
    "                           .ulaw/.mu, .aac)\n"
    "  --fps N                  video frame rate (default 25)\n"
    "  --size WxH               picture size (default 352x288)\n"
    "  --video-code N           the host's video encoding code (default 4 for H.264, 2 for H.265)\n"
    "  --audio-code N           the host's audio encoding code (default 14 A-law, 13 mu-law,\n"
    "                           26 AAC)\n"
    "  --audio-frame BYTES      G.711 bytes per audio frame (default 160: 20 ms at 8000 Hz)\n"
    "  --sample-rate HZ         G.711 sample rate (default 8000; AAC takes its own)\n"
    "  --start \"YYYY-MM-DD HH:MM:SS\"  time of the first frame (default 2000-01-01 00:00:00)\n"
    "Video frames are numbered from 0, audio frames from 0, each on its own.\n";

enum class AudioCodec { None, ALaw, ULaw, Aac };

struct Options {
    std::optional<Format> format;
    std::string video, audio, output;
    std::optional<VideoCodec> codec;
    AudioCodec audioCodec = AudioCodec::None;
    uint32_t fps = 25;
    uint32_t width = 352, height = 288;
    std::optional<uint32_t> videoCode, audioCode;
    size_t audioFrameBytes = 160;
    uint32_t sampleRate = 8000;
    DateTime start = {2000, 1, 1, 0, 0, 0};
};

bool EndsWith(const std::string& s, const char* suffix) {
    const std::string t = suffix;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool ParseNumber(const std::string& s, uint32_t& out, uint32_t max) {
    const std::optional<uint64_t> v = ParseUnsigned(s, max);
    if (!v) {
        return false;
    }
    out = static_cast<uint32_t>(*v);
    return true;
}

bool ParseArgs(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            error = "missing value or unknown option: " + a;
            return false;
        }
        const std::string v = argv[++i];
        uint32_t n = 0;
        bool ok = true;
        if (a == "--format") {
            o.format = ParseFormatName(v);
            ok = o.format.has_value();
        } else if (a == "--video") {
            o.video = v;
        } else if (a == "--audio") {
            o.audio = v;
        } else if (a == "-o" || a == "--output") {
            o.output = v;
        } else if (a == "--codec") {
            ok = v == "h264" || v == "h265";
            o.codec = v == "h265" ? VideoCodec::H265 : VideoCodec::H264;
        } else if (a == "--audio-codec") {
            ok = v == "alaw" || v == "ulaw" || v == "aac";
            o.audioCodec = v == "alaw"   ? AudioCodec::ALaw
                           : v == "ulaw" ? AudioCodec::ULaw
                                         : AudioCodec::Aac;
        } else if (a == "--fps") {
            ok = ParseNumber(v, o.fps, 255) && o.fps != 0;
        } else if (a == "--size") {
            unsigned w = 0, h = 0;
            ok = std::sscanf(v.c_str(), "%ux%u", &w, &h) == 2 && w <= 0xFFFF && h <= 0xFFFF;
            o.width = w;
            o.height = h;
        } else if (a == "--video-code") {
            ok = ParseNumber(v, n, 0xFFFFFFFFu);
            o.videoCode = n;
        } else if (a == "--audio-code") {
            ok = ParseNumber(v, n, 0xFFFFFFFFu);
            o.audioCode = n;
        } else if (a == "--audio-frame") {
            ok = ParseNumber(v, n, 65535) && n != 0;
            o.audioFrameBytes = n;
        } else if (a == "--sample-rate") {
            ok = ParseNumber(v, o.sampleRate, 65535) && o.sampleRate != 0;
        } else if (a == "--start") {
            DateTime& t = o.start;
            ok = std::sscanf(v.c_str(), "%u-%u-%u %u:%u:%u", &t.year, &t.month, &t.day, &t.hour,
                             &t.minute, &t.second) == 6 &&
                 t.year >= 2000 && t.year <= 2063 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                 t.day <= 31 && t.hour < 24 && t.minute < 60 && t.second < 60;
        } else {
            error = "unknown option: " + a;
            return false;
        }
        if (!ok) {
            error = "bad value for " + a + ": " + v;
            return false;
        }
    }
    if (!o.format || o.video.empty() || o.output.empty()) {
        error = "--format, --video and -o are required";
        return false;
    }
    if (!o.codec) {
        o.codec = EndsWith(o.video, ".h265") || EndsWith(o.video, ".hevc") ? VideoCodec::H265
                                                                           : VideoCodec::H264;
    }
    if (!o.audio.empty() && o.audioCodec == AudioCodec::None) {
        if (EndsWith(o.audio, ".alaw") || EndsWith(o.audio, ".al")) {
            o.audioCodec = AudioCodec::ALaw;
        } else if (EndsWith(o.audio, ".ulaw") || EndsWith(o.audio, ".mu")) {
            o.audioCodec = AudioCodec::ULaw;
        } else if (EndsWith(o.audio, ".aac")) {
            o.audioCodec = AudioCodec::Aac;
        } else {
            error = "cannot tell the audio codec of " + o.audio + ": give --audio-codec";
            return false;
        }
    }
    return true;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

DateTime AddSeconds(const DateTime& t, uint64_t seconds) {
    const int64_t total =
        (DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second) +
        static_cast<int64_t>(seconds);
    int64_t z = total / 86400 + 719468;
    const unsigned secs = static_cast<unsigned>(total % 86400);
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    return {static_cast<unsigned>(y), m, d, secs / 3600, secs / 60 % 60, secs % 60};
}

void SetTime(QZ_FrameInfo& f, const DateTime& t) {
    f.nYear = static_cast<uint16_t>(t.year);
    f.nMonth = static_cast<uint16_t>(t.month);
    f.nDay = static_cast<uint16_t>(t.day);
    f.nHour = static_cast<uint16_t>(t.hour);
    f.nMinute = static_cast<uint16_t>(t.minute);
    f.nSecond = static_cast<uint16_t>(t.second);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "qzpack: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::string error;
    if (argc == 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!ParseArgs(argc, argv, opt, error)) {
        std::fprintf(stderr, "qzpack: %s\n%s", error.c_str(), kUsage);
        return 2;
    }

    std::vector<uint8_t> video, audio;
    if (!ReadFile(opt.video, video, error) ||
        (!opt.audio.empty() && !ReadFile(opt.audio, audio, error))) {
        return Fail(error);
    }
    const SplitResult videoFrames = SplitAnnexB(video.data(), video.size(), *opt.codec);
    if (!videoFrames.error.empty()) {
        return Fail(opt.video + ": " + videoFrames.error);
    }
    SplitResult audioFrames;
    if (opt.audioCodec == AudioCodec::Aac) {
        audioFrames = SplitAdts(audio.data(), audio.size());
    } else if (opt.audioCodec != AudioCodec::None) {
        audioFrames = SplitG711(audio.size(), opt.audioFrameBytes, opt.sampleRate);
    }
    if (!audioFrames.error.empty()) {
        return Fail(opt.audio + ": " + audioFrames.error);
    }

    const int32_t streamType = StreamTypeOf(*opt.format);
    const uint32_t videoCode = opt.videoCode.value_or(*opt.codec == VideoCodec::H265 ? 2u : 4u);
    const uint32_t audioCode = opt.audioCode.value_or(opt.audioCodec == AudioCodec::ALaw   ? 14u
                                                      : opt.audioCodec == AudioCodec::ULaw ? 13u
                                                                                           : 26u);

    QZ_Coder* coder = nullptr;
    const int32_t created = QZ_CreateObject(0, streamType, &coder);
    if (created != QZ_OK || coder == nullptr) {
        return Fail("cannot create a coder (status " + std::to_string(created) + ")");
    }
    OutputFile out(opt.output);
    if (!out.Open(error)) {
        QZ_DestroyObject(coder);
        return Fail(error);
    }

    const size_t total = videoFrames.frames.size() + audioFrames.frames.size();
    const bool progress = QZ_ISATTY(QZ_FILENO(stderr)) && total >= 1000;
    size_t vi = 0, ai = 0;
    uint64_t audioSamples = 0;
    uint64_t chunkedBytes = 0;
    bool ok = true;
    while (ok && (vi < videoFrames.frames.size() || ai < audioFrames.frames.size())) {
        // Video frame vi starts at vi / fps s, audio frame ai at
        // audioSamples / rate s; the earlier goes first, video on a tie.
        const bool haveAudio = ai < audioFrames.frames.size();
        const bool takeVideo = vi < videoFrames.frames.size() &&
                               (!haveAudio || uint64_t{vi} * audioFrames.frames[ai].sampleRate <=
                                                  audioSamples * opt.fps);
        QZ_FrameInfo f{};
        uint64_t seconds;
        const MediaFrame& m = takeVideo ? videoFrames.frames[vi] : audioFrames.frames[ai];
        if (takeVideo) {
            f.nMediaType = QZ_MEDIA_VIDEO;
            f.nSubType = m.key ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED;
            f.nEncodeType = videoCode;
            f.pInData = video.data() + m.offset;
            f.nFrameSeq = static_cast<uint32_t>(vi);
            f.nFrameRate = static_cast<uint8_t>(opt.fps);
            f.nWidth = static_cast<uint16_t>(opt.width);
            f.nHeight = static_cast<uint16_t>(opt.height);
            seconds = vi / opt.fps;
        } else {
            f.nMediaType = QZ_MEDIA_AUDIO;
            f.nEncodeType = audioCode;
            f.pInData = audio.data() + m.offset;
            f.nFrameSeq = static_cast<uint32_t>(ai);
            f.nSampleRate = static_cast<uint16_t>(m.sampleRate);
            seconds = audioSamples / m.sampleRate;
        }
        f.nInLen = static_cast<uint32_t>(m.size);
        SetTime(f, AddSeconds(opt.start, seconds));

        const char* what = takeVideo ? "video frame" : "audio frame";
        const size_t index = takeVideo ? vi : ai;
        if (m.size > QZ_MAX_INPUT_LEN) {
            error = std::string(what) + " " + std::to_string(index) + " is " +
                    std::to_string(m.size) + " bytes; the library takes at most " +
                    std::to_string(QZ_MAX_INPUT_LEN);
            ok = false;
        } else if (QZ_InputData(coder, &f) != QZ_OK || f.nOutLen < 0) {
            error = "the coder refused " + std::string(what) + " " + std::to_string(index) + " (" +
                    std::to_string(m.size) + " bytes)";
            ok = false;
        } else {
            ok = out.Write(f.pOutData, static_cast<size_t>(f.nOutLen), error);
            if (takeVideo && streamType == QZ_STREAM_SH) {
                chunkedBytes += static_cast<uint64_t>(f.nOutLen) / 1040 * 1024;
            }
        }
        if (takeVideo) {
            ++vi;
        } else {
            audioSamples += m.samples;
            ++ai;
        }
        if (progress && ((vi + ai) % 100 == 0 || vi + ai == total)) {
            std::fprintf(stderr, "\rqzpack: %llu/%llu frames",
                         static_cast<unsigned long long>(vi + ai),
                         static_cast<unsigned long long>(total));
        }
    }
    if (progress) {
        std::fputc('\n', stderr);
    }
    QZ_DestroyObject(coder);
    if (!ok || !out.Commit(error)) {
        return Fail(error);
    }
    std::fprintf(stderr, "qzpack: %s: %llu video frames, %llu audio frames\n", opt.output.c_str(),
                 static_cast<unsigned long long>(videoFrames.frames.size()),
                 static_cast<unsigned long long>(audioFrames.frames.size()));
    if (streamType == QZ_STREAM_SH && chunkedBytes < video.size()) {
        std::fprintf(stderr,
                     "qzpack: the last %llu video bytes stay unwritten: Sh carries video only in "
                     "whole 1024-byte chunks\n",
                     static_cast<unsigned long long>(video.size() - chunkedBytes));
    }
    return 0;
}
