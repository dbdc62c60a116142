// qzpack: packs H.264 or H.265 video, and optionally A-law, mu-law or AAC
// audio, from any input FFmpeg's libavformat reads, into a TOLV, New or Sh
// stream through the library, as a host does.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/cli.h"
#include "file_util.h"
#include "pack/media_input.h"
#include "qzstream.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#ifndef QZSTREAM_VERSION
#define QZSTREAM_VERSION "unknown"
#endif

using namespace qztools;

namespace {

const char kUsage[] =
    "usage: qzpack --format tolv|new|sh (-i FILE | --video FILE [--audio FILE]) -o OUT [options]\n"
    "FILE is anything FFmpeg's libavformat reads: raw H.264/H.265 Annex B, MP4/MOV, MKV/WebM,\n"
    "MPEG-TS, FLV, WAV, raw G.711 (.alaw/.ulaw), ADTS or M4A AAC; - for standard input; a URL\n"
    "such as tcp://HOST:PORT or udp://HOST:PORT. OUT may be - (standard output), a FIFO or a\n"
    "device.\n"
    "  -i FILE                  video and audio from one file (audio only if it has some)\n"
    "  --video FILE             the video (H.264 or H.265); --audio may name the same file\n"
    "  --audio FILE             the audio (A-law, mu-law or AAC)\n"
    "  --video-stream N         the stream to take, by its index as ffprobe lists it\n"
    "  --audio-stream N         (default: the first video and the first audio stream)\n"
    "  --codec h264|h265        the video codec expected; reads a raw stream libavformat\n"
    "                           cannot recognise\n"
    "  --audio-codec alaw|ulaw|aac  the audio codec expected; raw G.711 is known by this or\n"
    "                           by the extension .alaw/.al or .ulaw/.ul/.mu\n"
    "  --fps N                  frame rate to carry (default: the stream's, rounded)\n"
    "  --size WxH               picture size to carry (default: the stream's)\n"
    "  --sample-rate HZ         sample rate to carry (default: the stream's; raw G.711 8000)\n"
    "  --allow-truncated-fields pack even when a size or rate does not fit the format's fields\n"
    "  --video-code N           the host's video encoding code (default 4 H.264, 2 H.265)\n"
    "  --audio-code N           the host's audio encoding code (default 14 A-law, 13 mu-law,\n"
    "                           26 AAC)\n"
    "  --audio-frame BYTES      G.711 bytes per audio frame (default 160: 20 ms at 8000 Hz)\n"
    "  --start \"YYYY-MM-DD HH:MM:SS\"  time of the first frame (default 2000-01-01 00:00:00);\n"
    "                           later frames add their presentation time\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 an input or output failed (a damaged or truncated input, a write\n"
    "error), 2 a usage error, a missing input or an unsupported input.\n";

struct StartTime {
    unsigned year, month, day, hour, minute, second;
};

struct Options {
    std::optional<Format> format;
    std::string video, audio, both, output;
    std::optional<int> videoStream, audioStream;
    std::optional<VideoCodec> codec;
    std::optional<AudioCodec> audioCodec;
    std::optional<uint32_t> fps;
    std::optional<uint32_t> width, height;
    std::optional<uint32_t> videoCode, audioCode;
    size_t audioFrameBytes = 160;
    std::optional<uint32_t> sampleRate;
    bool allowTruncated = false;
    StartTime start = {2000, 1, 1, 0, 0, 0};
};

bool ParseNumber(const std::string& s, uint32_t max, uint32_t& out) {
    const std::optional<uint64_t> v = ParseUnsigned(s, max);
    if (!v) {
        return false;
    }
    out = static_cast<uint32_t>(*v);
    return true;
}

enum class Parsed { Run, Help, Version, Error };

Parsed ParseArgs(int argc, char** argv, Options& o, std::string& error) {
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
        if (i + 1 >= argc) {
            error = "missing value or unknown option: " + a;
            return Parsed::Error;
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
        } else if (a == "-i" || a == "--input") {
            o.both = v;
        } else if (a == "-o" || a == "--output") {
            o.output = v;
        } else if (a == "--video-stream" || a == "--audio-stream") {
            ok = ParseNumber(v, 65535, n);
            (a == "--video-stream" ? o.videoStream : o.audioStream) = static_cast<int>(n);
        } else if (a == "--codec") {
            ok = v == "h264" || v == "h265";
            o.codec = v == "h265" ? VideoCodec::H265 : VideoCodec::H264;
        } else if (a == "--audio-codec") {
            ok = v == "alaw" || v == "ulaw" || v == "aac";
            o.audioCodec = v == "alaw"   ? AudioCodec::ALaw
                           : v == "ulaw" ? AudioCodec::ULaw
                                         : AudioCodec::Aac;
        } else if (a == "--fps") {
            ok = ParseNumber(v, 255, n) && n != 0;
            o.fps = n;
        } else if (a == "--size") {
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
            ok = ParseNumber(v, 65535, n) && n != 0;
            o.audioFrameBytes = n;
        } else if (a == "--sample-rate") {
            ok = ParseNumber(v, 65535, n) && n != 0;
            o.sampleRate = n;
        } else if (a == "--start") {
            StartTime& t = o.start;
            ok = std::sscanf(v.c_str(), "%u-%u-%u %u:%u:%u", &t.year, &t.month, &t.day, &t.hour,
                             &t.minute, &t.second) == 6 &&
                 t.year >= 2000 && t.year <= 2063 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                 t.day <= 31 && t.hour < 24 && t.minute < 60 && t.second < 60;
        } else {
            error = "unknown option: " + a;
            return Parsed::Error;
        }
        if (!ok) {
            error = "bad value for " + a + ": " + v;
            return Parsed::Error;
        }
    }
    if (!o.both.empty() && (!o.video.empty() || !o.audio.empty())) {
        error = "-i names both inputs: give either -i or --video/--audio";
        return Parsed::Error;
    }
    if (!o.format || (o.video.empty() && o.both.empty()) || o.output.empty()) {
        error = "--format, --video (or -i) and -o are required";
        return Parsed::Error;
    }
    return Parsed::Run;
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

StartTime AddSeconds(const StartTime& t, uint64_t seconds) {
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

void SetTime(QZ_FrameInfo& f, const StartTime& t) {
    f.nYear = static_cast<uint16_t>(t.year);
    f.nMonth = static_cast<uint16_t>(t.month);
    f.nDay = static_cast<uint16_t>(t.day);
    f.nHour = static_cast<uint16_t>(t.hour);
    f.nMinute = static_cast<uint16_t>(t.minute);
    f.nSecond = static_cast<uint16_t>(t.second);
}

const char* FormatTitle(Format f) {
    switch (f) {
        case Format::Tolv: return "TOLV";
        case Format::New: return "New";
        case Format::Sh: return "Sh";
    }
    return "TOLV";
}

// The picture size a format's packets carry: TOLV and New hold width / 8 and
// height / 8 in one byte each, Sh width / 16 modulo 64 and height / 16
// modulo 128.
void CarriedSize(Format f, uint32_t w, uint32_t h, uint32_t& cw, uint32_t& ch) {
    if (f == Format::Sh) {
        cw = ((w >> 4) & 0x3F) << 4;
        ch = ((h >> 4) & 0x7F) << 4;
    } else {
        cw = ((w >> 3) & 0xFF) << 3;
        ch = ((h >> 3) & 0xFF) << 3;
    }
}

// The frame rate a format's packets carry: TOLV a byte, New and Sh 5 bits.
uint32_t CarriedRate(Format f, uint32_t fps) {
    return f == Format::Tolv ? fps & 0xFF : fps & 0x1F;
}

bool HasRateCode(uint32_t hz) {
    for (const uint32_t r :
         {4000u, 8000u, 11025u, 16000u, 20000u, 22050u, 32000u, 44100u, 48000u}) {
        if (hz == r) {
            return true;
        }
    }
    return false;
}

std::string Clock(int64_t us) {
    const int64_t s = us < 0 ? 0 : us / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int signal) {
    if (g_interrupted != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_interrupted = 1;
    MediaInputs::StopAll();
}

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "qzpack: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::string error;
    if (argc == 1) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    switch (ParseArgs(argc, argv, opt, error)) {
        case Parsed::Help: std::fputs(kUsage, stdout); return kExitOk;
        case Parsed::Version:
            std::printf("qzpack %s, qzstream %s, libavformat %u.%u.%u\n", QZSTREAM_VERSION,
                        QZSTREAM_VERSION, avformat_version() >> 16, avformat_version() >> 8 & 0xFF,
                        avformat_version() & 0xFF);
            return kExitOk;
        case Parsed::Error:
            std::fprintf(stderr, "qzpack: %s\n%s", error.c_str(), kUsage);
            return kExitUsage;
        case Parsed::Run: break;
    }
    av_log_set_level(AV_LOG_ERROR);
    avformat_network_init();
    const Format format = *opt.format;

    // One request per distinct input: --video and --audio may name one file.
    MediaInputs inputs;
    InputError inputError;
    std::vector<InputRequest> requests;
    InputRequest video;
    video.path = opt.both.empty() ? opt.video : opt.both;
    video.video = true;
    video.videoStream = opt.videoStream;
    video.videoCodec = opt.codec;
    if (!opt.both.empty() || opt.audio == opt.video) {
        video.audio = true;
        video.audioOptional = !opt.both.empty();
        video.audioStream = opt.audioStream;
        video.audioCodec = opt.audioCodec;
        video.sampleRate = opt.sampleRate;
        requests.push_back(video);
    } else {
        requests.push_back(video);
        if (!opt.audio.empty()) {
            InputRequest audio;
            audio.path = opt.audio;
            audio.audio = true;
            audio.audioStream = opt.audioStream;
            audio.audioCodec = opt.audioCodec;
            audio.sampleRate = opt.sampleRate;
            requests.push_back(audio);
        }
    }
    for (const InputRequest& r : requests) {
        if (!inputs.Open(r, inputError)) {
            return Fail(inputError.status, inputError.message);
        }
    }
    const VideoInfo& vinfo = *inputs.Video();
    const std::string& videoName = requests.front().path;

    // What the packets will carry, and whether the format's fields hold it.
    bool truncated = false;
    auto note = [](const std::string& text) { std::fprintf(stderr, "qzpack: %s\n", text.c_str()); };
    uint32_t width = opt.width.value_or(vinfo.width), height = opt.height.value_or(vinfo.height);
    if (!opt.width && (width == 0 || height == 0)) {
        width = 352;
        height = 288;
        note(videoName + ": the stream gives no picture size; 352x288 is carried (--size sets it)");
    }
    uint32_t fps = 25;
    if (opt.fps) {
        fps = *opt.fps;
    } else if (vinfo.rateNum > 0) {
        const int64_t rounded =
            (int64_t{vinfo.rateNum} + vinfo.rateDen / 2) / int64_t{vinfo.rateDen};
        fps = static_cast<uint32_t>(rounded < 1 ? 1 : rounded > 0xFFFF ? 0xFFFF : rounded);
        if (vinfo.rateNum % vinfo.rateDen != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%.3f",
                          static_cast<double>(vinfo.rateNum) / static_cast<double>(vinfo.rateDen));
            note(videoName + ": the frame rate " + text + " fps is not whole; " +
                 std::to_string(fps) + " is carried (--fps sets it)");
        }
    } else {
        note(videoName + ": the stream gives no frame rate; 25 is carried (--fps sets it)");
    }
    {
        uint32_t cw = 0, ch = 0;
        CarriedSize(format, width, height, cw, ch);
        const uint32_t unit = format == Format::Sh ? 16 : 8;
        if (cw != width / unit * unit || ch != height / unit * unit) {
            note(std::to_string(width) + "x" + std::to_string(height) + " is carried as " +
                 std::to_string(cw) + "x" + std::to_string(ch) + " in " + FormatTitle(format) +
                 " packets (" +
                 (format == Format::Sh ? "they hold width / 16 modulo 64 and height / 16 modulo 128"
                                       : "they hold width / 8 and height / 8 in a byte each") +
                 ")");
            truncated = true;
        }
        const uint32_t carried = CarriedRate(format, fps);
        if (carried != fps || fps > 255) {
            note(std::to_string(fps) + " fps is carried as " + std::to_string(carried) + " in " +
                 FormatTitle(format) + " packets (" +
                 (format == Format::Tolv ? "they hold it in a byte" : "they hold 5 bits of it") +
                 ")");
            truncated = true;
        }
    }
    uint32_t sampleRate = 0;
    if (inputs.Audio()) {
        const AudioInfo& ainfo = *inputs.Audio();
        sampleRate = opt.sampleRate.value_or(ainfo.sampleRate != 0 ? ainfo.sampleRate : 8000);
        if (!HasRateCode(sampleRate)) {
            note(std::to_string(sampleRate) +
                 " Hz has no sample-rate code (4000, 8000, 11025, 16000, 20000, 22050, 32000, "
                 "44100 or 48000 Hz): " +
                 FormatTitle(format) + " packets carry " + (format == Format::Tolv ? "0" : "FF") +
                 " for it");
            truncated = true;
        }
        if (ainfo.channels != 1 && ainfo.codec != AudioCodec::Aac) {
            note(requests.back().path + ": the G.711 audio has " + std::to_string(ainfo.channels) +
                 " channels; the packets carry their bytes interleaved");
        }
    }
    if (truncated && !opt.allowTruncated) {
        return Fail(kExitUsage,
                    videoName +
                        ": refusing to pack fields the format cannot hold: give --size/--fps/"
                        "--sample-rate values that fit, or --allow-truncated-fields to pack them "
                        "anyway");
    }
    if (fps > 255) {
        fps = 255;  // the frame record holds a byte
    }
    inputs.SetVideoRate(opt.fps             ? static_cast<int>(*opt.fps)
                        : vinfo.rateNum > 0 ? vinfo.rateNum
                                            : 25,
                        opt.fps             ? 1
                        : vinfo.rateNum > 0 ? vinfo.rateDen
                                            : 1);
    inputs.SetG711FrameBytes(opt.audioFrameBytes);

    const int32_t streamType = StreamTypeOf(format);
    const uint32_t videoCode = opt.videoCode.value_or(vinfo.codec == VideoCodec::H265 ? 2u : 4u);
    const AudioCodec audioCodec = inputs.Audio() ? inputs.Audio()->codec : AudioCodec::Aac;
    const uint32_t audioCode = opt.audioCode.value_or(audioCodec == AudioCodec::ALaw   ? 14u
                                                      : audioCodec == AudioCodec::ULaw ? 13u
                                                                                       : 26u);

    QZ_Coder* coder = nullptr;
    const int32_t created = QZ_CreateObject(0, streamType, &coder);
    if (created != QZ_OK || coder == nullptr) {
        return Fail(kExitFailure, "cannot create a coder (status " + std::to_string(created) + ")");
    }
    OutputFile out(opt.output);
    if (!out.Open(error)) {
        QZ_DestroyObject(coder);
        return Fail(kExitFailure, error);
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    using ProgressClock = std::chrono::steady_clock;
    const bool progress = IsTerminal(stderr);
    const ProgressClock::time_point began = ProgressClock::now();
    ProgressClock::time_point shown = began;
    bool progressShown = false;

    uint64_t videoFrames = 0, keyFrames = 0, audioFrames = 0, chunkedBytes = 0;
    int64_t lastUs = 0;
    int status = kExitOk;
    MediaFrame m;
    for (;;) {
        const MediaInputs::Result r = inputs.Next(m, inputError);
        if (r == MediaInputs::Result::End) {
            break;
        }
        if (r == MediaInputs::Result::Error) {
            status = inputError.status;
            error = inputError.message;
            break;
        }
        QZ_FrameInfo f{};
        const uint64_t index = m.video ? videoFrames : audioFrames;
        if (m.video) {
            f.nMediaType = QZ_MEDIA_VIDEO;
            f.nSubType = m.key ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED;
            f.nEncodeType = videoCode;
            f.nFrameRate = static_cast<uint8_t>(fps);
            f.nWidth = static_cast<uint16_t>(width);
            f.nHeight = static_cast<uint16_t>(height);
        } else {
            f.nMediaType = QZ_MEDIA_AUDIO;
            f.nEncodeType = audioCode;
            f.nSampleRate = static_cast<uint16_t>(sampleRate);
        }
        f.nFrameSeq = static_cast<uint32_t>(index);
        f.pInData = m.data;
        f.nInLen = static_cast<uint32_t>(m.size);
        const int64_t us = m.timeUs < 0 ? 0 : m.timeUs;
        lastUs = std::max(lastUs, us);
        SetTime(f, AddSeconds(opt.start, static_cast<uint64_t>(us / 1000000)));

        const std::string what = (m.video ? videoName : requests.back().path) + ": " +
                                 std::string(m.video ? "video" : "audio") + " frame " +
                                 std::to_string(index) + " (at " + Clock(us) + ")";
        if (m.size > QZ_MAX_INPUT_LEN) {
            status = kExitUsage;
            error = what + " is " + std::to_string(m.size) + " bytes; the library takes at most " +
                    std::to_string(QZ_MAX_INPUT_LEN) +
                    " bytes a frame (encode at a lower bit rate)";
            break;
        }
        if (QZ_InputData(coder, &f) != QZ_OK || f.nOutLen < 0) {
            status = kExitFailure;
            error = what + ": the " + std::string(FormatTitle(format)) + " coder refused its " +
                    std::to_string(m.size) + " bytes" +
                    (m.video ? "" : " (New and Sh audio holds at most 65535 bytes)");
            break;
        }
        if (!out.Write(f.pOutData, static_cast<size_t>(f.nOutLen), error)) {
            status = kExitFailure;
            break;
        }
        if (m.video) {
            ++videoFrames;
            keyFrames += m.key ? 1 : 0;
            if (streamType == QZ_STREAM_SH) {
                chunkedBytes += static_cast<uint64_t>(f.nOutLen) / 1040 * 1024;
            }
        } else {
            ++audioFrames;
        }
        if (progress && ((videoFrames + audioFrames) & 63) == 0) {
            const ProgressClock::time_point now = ProgressClock::now();
            if (now - shown >= std::chrono::milliseconds(500) &&
                now - began >= std::chrono::seconds(1)) {
                shown = now;
                progressShown = true;
                const double seconds = std::chrono::duration<double>(now - began).count();
                const double mb = static_cast<double>(inputs.BytesRead()) / 1e6;
                std::fprintf(stderr,
                             "\rqzpack: %llu frames, %.1f MB read, at %s, %.1f MB/s, %.1fx   ",
                             static_cast<unsigned long long>(videoFrames + audioFrames), mb,
                             Clock(lastUs).c_str(), mb / seconds,
                             static_cast<double>(lastUs) / 1e6 / seconds);
            }
        }
    }
    if (progressShown) {
        std::fputc('\n', stderr);
    }
    QZ_DestroyObject(coder);
    if (status == kExitOk && videoFrames == 0) {
        status = kExitFailure;
        error = videoName + ": no video frames were read";
    }
    if (status == kExitOk && !out.Commit(error)) {
        status = kExitFailure;
    }
    if (status != kExitOk) {
        if (out.WritesThrough()) {
            error += " (what was packed before stays in " +
                     (opt.output == "-" ? std::string("standard output") : opt.output) + ")";
        }
        return Fail(status, error);
    }
    std::fprintf(stderr, "qzpack: %s: %llu video frames (%llu key), %llu audio frames%s\n",
                 opt.output.c_str(), static_cast<unsigned long long>(videoFrames),
                 static_cast<unsigned long long>(keyFrames),
                 static_cast<unsigned long long>(audioFrames),
                 g_interrupted != 0 ? ", stopped by a signal" : "");
    const uint64_t videoBytes = inputs.VideoBytes();
    if (streamType == QZ_STREAM_SH && chunkedBytes < videoBytes) {
        std::fprintf(stderr,
                     "qzpack: the last %llu video bytes stay unwritten: Sh carries video only in "
                     "whole 1024-byte chunks\n",
                     static_cast<unsigned long long>(videoBytes - chunkedBytes));
    }
    return kExitOk;
}
