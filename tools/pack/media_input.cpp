// Opening an input: checks, probing, the container and its streams
// (media_input.h).
#include "pack/media_input.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "av/av_util.h"
#include "av/network_io.h"
#include "cli/cli.h"
#include "pack/input_source.h"
#include "pack/truncation_detector.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace qztools {
namespace {

// Set by StopAll (from a signal handler); every read of every input checks it.
std::atomic<bool> g_stop{false};

int InterruptRequested(void*) {
    return g_stop.load(std::memory_order_relaxed) ? 1 : 0;
}

constexpr AVRational kMicroseconds = {1, 1000000};

// Standard input redirected from a regular file, not yet read: it is read
// as that file, seekable (an MP4 with its index at the end needs that).
bool StdinIsUnreadFile() {
#if defined(__linux__)
    struct stat st;
    return fstat(0, &st) == 0 && S_ISREG(st.st_mode) && lseek(0, 0, SEEK_CUR) == 0;
#else
    return false;
#endif
}

// "-" is standard input; anything with "://" (or a libavformat protocol
// prefix such as pipe:) is a URL; everything else is a local file, named
// with "file:" so that a colon in a file name is not taken for a protocol.
std::string UrlOf(const std::string& path) {
    if (path == "-") {
        return StdinIsUnreadFile() ? "file:/proc/self/fd/0" : "pipe:0";
    }
    if (path.find("://") != std::string::npos || path.rfind("pipe:", 0) == 0) {
        return path;
    }
    return "file:" + path;
}

bool IsLocalFile(const std::string& path) {
    return UrlOf(path).rfind("file:", 0) == 0;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const std::string t = suffix;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The raw demuxer that reads a stream of this codec without any container.
const char* RawDemuxerOf(qzmedia::VideoCodec codec) {
    return codec == qzmedia::VideoCodec::H265 ? "hevc" : "h264";
}
const char* RawDemuxerOf(qzmedia::AudioCodec codec) {
    switch (codec) {
        case qzmedia::AudioCodec::ALaw: return "alaw";
        case qzmedia::AudioCodec::ULaw: return "mulaw";
        case qzmedia::AudioCodec::Aac: return "aac";
    }
    return "aac";
}

// Raw G.711 has no header to recognise it by: its extension says what it is.
std::optional<qzmedia::AudioCodec> G711FromExtension(const std::string& path) {
    if (EndsWith(path, ".alaw") || EndsWith(path, ".al")) {
        return qzmedia::AudioCodec::ALaw;
    }
    if (EndsWith(path, ".ulaw") || EndsWith(path, ".mu") || EndsWith(path, ".ul")) {
        return qzmedia::AudioCodec::ULaw;
    }
    return std::nullopt;
}

// A local file that is missing, a folder or unreadable is named as such
// before libavformat tries it.
bool CheckLocalFile(const std::string& name, InputError& error) {
#if !defined(_WIN32)
    if (!IsLocalFile(name) || name == "-") {
        return true;
    }
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
        return UsageError(error, name + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return UsageError(error, name + ": is a directory, not a media file");
    }
    if (access(name.c_str(), R_OK) != 0) {
        return UsageError(error, name + ": " + std::strerror(errno));
    }
#else
    (void)name;
    (void)error;
#endif
    return true;
}

}  // namespace

// What the command line says an audio input holds, for raw streams.
std::optional<qzmedia::AudioCodec> AudioHintOf(const InputRequest& req) {
    if (!req.audioCodec && req.audio && !req.video) {
        return G711FromExtension(req.path);
    }
    return req.audioCodec;
}

bool UsageError(InputError& error, const std::string& message) {
    error = {kExitUsage, message};
    return false;
}

void MediaInputs::StopAll() {
    g_stop.store(true, std::memory_order_relaxed);
}

MediaInputs::Source::Source() : packet(av_packet_alloc()) {}

MediaInputs::Source::~Source() {
    avformat_close_input(&ctx);
    av_packet_free(&packet);
    av_packet_free(&held);
}

MediaInputs::MediaInputs(std::function<void(const std::string&)> note) : m_note(std::move(note)) {
    WatchDemuxerLog();
}

void MediaInputs::Note(const std::string& message) const {
    if (m_note) {
        m_note(message);
    }
}
MediaInputs::~MediaInputs() = default;

// Opens the input's bytes, recognises its container (or takes the raw
// demuxer the command line names) and reads its streams' parameters.
bool MediaInputs::Probe(const InputRequest& req, Source& source, InputError& error) {
    const std::string& name = req.path;
    const std::string url = UrlOf(name);
    const AVIOInterruptCB interrupt = {InterruptRequested, nullptr};
    AVDictionary* ioOptions = nullptr;
    source.timeoutSeconds = req.timeoutSeconds;
    if (req.timeoutSeconds && !IsLocalFile(name)) {
        // Every protocol's reads give up after this long without data.
        SetReadTimeout(url, *req.timeoutSeconds, &ioOptions);
    }
    AVIOContext* io = nullptr;
    int ret = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &interrupt, &ioOptions);
    av_dict_free(&ioOptions);
    if (ret == AVERROR(ETIMEDOUT) && req.timeoutSeconds && !IsLocalFile(name)) {
        // A listener that no sender reached, as a live input that stayed quiet.
        error = {kExitFailure, name + ": " + NothingArrived(*req.timeoutSeconds)};
        return false;
    }
    if (ret < 0) {
        return UsageError(error, name + ": cannot open: " + AvError(ret));
    }
    if (IsLocalFile(name) && avio_size(io) == 0) {
        avio_closep(&io);
        return UsageError(error, name + ": empty file: nothing to pack");
    }
    if (!source.watched.Wrap(io)) {
        error = {kExitFailure, name + ": out of memory"};
        return false;
    }
    source.io = source.watched.Io();

    const std::optional<qzmedia::AudioCodec> audioHint = AudioHintOf(req);
    const AVInputFormat* format = nullptr;
    ret = av_probe_input_buffer2(source.io, &format, url.c_str(), nullptr, 0, 0);
    // A score below the prober's retry threshold is a guess from the file
    // name alone (a text file called x.h264 scores 1).
    const bool recognised = ret >= AVPROBE_SCORE_RETRY;
    std::optional<std::string> raw;  // the raw demuxer the command line asks for
    if (req.video && req.videoCodec) {
        raw = RawDemuxerOf(*req.videoCodec);
    } else if (req.audio && !req.video && audioHint) {
        raw = RawDemuxerOf(*audioHint);
    }
    if (!recognised && raw) {
        format = av_find_input_format(raw->c_str());
    } else if (!recognised && req.video && G711FromExtension(req.path)) {
        return UsageError(error, name +
                                     ": raw G.711 audio alone is not packed: qzpack packs "
                                     "video, with audio beside it (--video FILE --audio " +
                                     name + ")");
    } else if (!recognised && ret < 0 && req.timeoutSeconds && !IsLocalFile(name)) {
        // A live input that stayed quiet is no unknown format.
        error = {kExitFailure, name + ": " + NothingArrived(*req.timeoutSeconds)};
        return false;
    } else if (!recognised) {
        return UsageError(
            error, name + ": not a media file FFmpeg's libavformat recognises" +
                       (ret < 0 ? " (" + AvError(ret) + ")" : std::string()) +
                       (req.audio && !req.video
                            ? "; raw G.711 needs --audio-codec alaw|ulaw or a .alaw/.ulaw name"
                            : "; a raw stream needs --codec h264|h265"));
    }

    source.ctx = avformat_alloc_context();
    if (source.ctx == nullptr) {
        error = {kExitFailure, name + ": out of memory"};
        return false;
    }
    source.ctx->pb = source.io;
    source.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    source.ctx->interrupt_callback = interrupt;
    AVDictionary* options = nullptr;
    // Raw streams arrive in reads of this many bytes; the default 1024 makes
    // the parser's work per byte several times larger.
    bool stored = av_dict_set(&options, "raw_packet_size", "65536", 0) >= 0;
    if (format != nullptr &&
        (std::string(format->name) == "alaw" || std::string(format->name) == "mulaw")) {
        // Raw G.711 says nothing about itself: 8000 Hz mono unless told.
        stored = stored &&
                 av_dict_set_int(&options, "sample_rate", req.sampleRate.value_or(8000), 0) >= 0;
    }
    if (!stored) {
        av_dict_free(&options);
        error = {kExitFailure, name + ": out of memory"};
        return false;
    }
    const AVFormatContext* opening = source.ctx;  // for its log once it is gone
    ret = avformat_open_input(&source.ctx, url.c_str(), format, &options);
    av_dict_free(&options);
    if (ret < 0) {
        // Nothing is packed yet: the input is unreadable, whatever the cause.
        return UsageError(error, OpenFailureMessage(name, source.io, format, AvError(ret),
                                                    DemuxerErrors(opening).last));
    }
    // The decoders that find the stream parameters run on one thread: one
    // set of picture buffers per core would take far more memory than all
    // the rest of qzpack.
    std::vector<AVDictionary*> streamOptions(source.ctx->nb_streams, nullptr);
    stored = true;
    for (AVDictionary*& o : streamOptions) {
        stored = av_dict_set(&o, "threads", "1", 0) >= 0 && stored;
    }
    ret = stored ? avformat_find_stream_info(source.ctx, streamOptions.data()) : AVERROR(ENOMEM);
    for (AVDictionary*& o : streamOptions) {
        av_dict_free(&o);
    }
    if (ret < 0) {
        // An unreadable input, found before anything was packed; running out
        // of memory or a live input's timeout is a failure of the run.
        const bool failure = ret == AVERROR(ENOMEM) || ret == AVERROR_EXIT ||
                             (req.timeoutSeconds && !IsLocalFile(name));
        error = {failure ? kExitFailure : kExitUsage,
                 name + ": cannot read its streams: " + AvError(ret)};
        return false;
    }
    source.errorsAtOpen = DemuxerErrors(source.ctx).count;
    // An MP4 whose index (moov) follows the media cannot be read from a
    // pipe: the demuxer finds the index only after the media went by.
    if (source.errorsAtOpen != 0 && (source.io->seekable & AVIO_SEEKABLE_NORMAL) == 0 &&
        std::strcmp(source.ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0) {
        return UsageError(error, name +
                                     ": this MP4 keeps its index after the media, which cannot "
                                     "be read from a pipe: give the file itself, or move the "
                                     "index first (ffmpeg -i IN -c copy -movflags +faststart "
                                     "OUT.mp4)");
    }
    return true;
}

bool MediaInputs::Open(const InputRequest& req, InputError& error) {
    if (!CheckLocalFile(req.path, error)) {
        return false;
    }
    auto source = std::make_unique<Source>();
    if (source->packet == nullptr) {
        error = {kExitFailure, req.path + ": out of memory"};
        return false;
    }
    source->path = req.path;
    if (!Probe(req, *source, error)) {
        return false;
    }
    int videoIndex = -1, audioIndex = -1;
    if (req.video && !PickVideo(req, *source, videoIndex, error)) {
        return false;
    }
    if (req.audio && !PickAudio(req, *source, audioIndex, error)) {
        return false;
    }

    // Only the chosen streams are demuxed.
    AVFormatContext* ctx = source->ctx;
    source->streamsSeen = ctx->nb_streams;
    if (videoIndex >= 0 && !req.videoStream) {
        NoteOtherVideo(*source, 0);
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (static_cast<int>(i) != videoIndex && static_cast<int>(i) != audioIndex) {
            ctx->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    for (const int index : {videoIndex, audioIndex}) {
        if (index < 0) {
            continue;
        }
        AVStream* st = ctx->streams[index];
        if (st->start_time != AV_NOPTS_VALUE) {
            const int64_t us = av_rescale_q(st->start_time, st->time_base, kMicroseconds);
            source->originUs = source->originUs ? std::min(*source->originUs, us) : us;
        }
        const bool video = index == videoIndex;
        auto stream = std::make_unique<Stream>(*source, st, video,
                                               video ? qzmedia::AudioCodec::Aac : m_audio->codec,
                                               video ? 1 : m_audio->channels);
        if (!stream->frames.Init(error)) {
            return false;
        }
        m_streams.push_back(std::move(stream));
    }
    m_sources.push_back(std::move(source));
    return true;
}

void MediaInputs::SetVideoRate(int num, int den) {
    for (auto& s : m_streams) {
        s->frames.SetVideoRate(num, den);
    }
}

void MediaInputs::SetG711FrameBytes(size_t bytes) {
    for (auto& s : m_streams) {
        s->frames.SetG711FrameBytes(bytes);
    }
}

uint64_t MediaInputs::BytesRead() const {
    uint64_t total = 0;
    for (const auto& s : m_sources) {
        const int64_t at = s->io != nullptr ? avio_tell(s->io) : 0;
        total += at > 0 ? static_cast<uint64_t>(at) : 0;
    }
    return total;
}

}  // namespace qztools
