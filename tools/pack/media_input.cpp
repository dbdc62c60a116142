#include "pack/media_input.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "common/cli.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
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

// How many frames may wait for the other stream of the same input before
// frames go out in the input's own order: a badly interleaved file must not
// make qzpack hold it all.
constexpr size_t kMaxQueuedFrames = 512;
constexpr size_t kMaxQueuedBytes = 8u << 20;

// Demuxers report a truncated or damaged container (a Matroska element that
// runs past the end, say) only in their log and then end as if the input were
// complete: the log is watched so that such an input fails.
struct DemuxerErrors {
    std::mutex lock;
    std::map<const void*, std::pair<int, std::string>> byContext;  // count, last message
};

DemuxerErrors& Errors() {
    static DemuxerErrors errors;
    return errors;
}

void LogCallback(void* context, int level, const char* format, va_list args) {
    if (context != nullptr) {
        const AVClass* cls = *static_cast<const AVClass* const*>(context);
        const AVClassCategory category =
            cls->get_category != nullptr ? cls->get_category(context) : cls->category;
        if (category == AV_CLASS_CATEGORY_DECODER) {
            // Only the decoders libavformat runs to learn the stream
            // parameters speak here: qzpack decodes nothing, and their
            // complaints about a stream's first pictures are noise.
            return;
        }
        if (category == AV_CLASS_CATEGORY_DEMUXER && level <= AV_LOG_ERROR) {
            char text[256];
            va_list copy;
            va_copy(copy, args);
            std::vsnprintf(text, sizeof text, format, copy);
            va_end(copy);
            std::string message = text;
            while (!message.empty() && (message.back() == '\n' || message.back() == '.')) {
                message.pop_back();
            }
            DemuxerErrors& errors = Errors();
            const std::lock_guard<std::mutex> hold(errors.lock);
            auto& entry = errors.byContext[context];
            ++entry.first;
            entry.second = message;
        }
    }
    av_log_default_callback(context, level, format, args);
}

// Errors a demuxer logged so far, and the last of them.
std::pair<int, std::string> LoggedErrors(const AVFormatContext* ctx) {
    DemuxerErrors& errors = Errors();
    const std::lock_guard<std::mutex> hold(errors.lock);
    const auto it = errors.byContext.find(ctx);
    return it == errors.byContext.end() ? std::pair<int, std::string>{0, {}} : it->second;
}

constexpr AVRational kMicroseconds = {1, 1000000};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) {
        return "error " + std::to_string(code);
    }
    return text;
}

// "-" is standard input; anything with "://" (or a libavformat protocol
// prefix such as pipe:) is a URL; everything else is a local file, named
// with "file:" so that a colon in a file name is not taken for a protocol.
std::string UrlOf(const std::string& path) {
    if (path == "-") {
        return "pipe:0";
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
const char* RawDemuxerOf(VideoCodec codec) {
    return codec == VideoCodec::H265 ? "hevc" : "h264";
}
const char* RawDemuxerOf(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::ALaw: return "alaw";
        case AudioCodec::ULaw: return "mulaw";
        case AudioCodec::Aac: return "aac";
    }
    return "aac";
}

// Raw G.711 has no header to recognise it by: its extension says what it is.
std::optional<AudioCodec> G711FromExtension(const std::string& path) {
    if (EndsWith(path, ".alaw") || EndsWith(path, ".al")) {
        return AudioCodec::ALaw;
    }
    if (EndsWith(path, ".ulaw") || EndsWith(path, ".mu") || EndsWith(path, ".ul")) {
        return AudioCodec::ULaw;
    }
    return std::nullopt;
}

std::string DescribeStream(const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    std::string s = "#" + std::to_string(st->index) + " ";
    const char* type = av_get_media_type_string(par->codec_type);
    s += type != nullptr ? type : "data";
    s += " ";
    s += avcodec_get_name(par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0) {
        s += " " + std::to_string(par->width) + "x" + std::to_string(par->height);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
        s += " " + std::to_string(par->sample_rate) + " Hz";
    }
    return s;
}

std::string DescribeStreams(const AVFormatContext* ctx) {
    std::string s;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        s += (i == 0 ? "" : ", ") + DescribeStream(ctx->streams[i]);
    }
    return s.empty() ? "no streams" : s;
}

// An ADTS frame: the 12-bit sync word, layer 0, and a 13-bit frame length
// that is the whole packet.
bool IsAdtsFrame(const uint8_t* data, size_t size) {
    if (size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) {
        return false;
    }
    const size_t length =
        (size_t{data[3] & 0x03u} << 11) | (size_t{data[4]} << 3) | (size_t{data[5]} >> 5);
    return length == size;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int AppendBytes(void* opaque, const uint8_t* data, int size) {
#else
int AppendBytes(void* opaque, uint8_t* data, int size) {
#endif
    auto* out = static_cast<std::vector<uint8_t>*>(opaque);
    out->insert(out->end(), data, data + size);
    return size;
}

}  // namespace

const char* VideoCodecName(VideoCodec codec) {
    return codec == VideoCodec::H265 ? "H.265" : "H.264";
}

const char* AudioCodecName(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::ALaw: return "A-law";
        case AudioCodec::ULaw: return "mu-law";
        case AudioCodec::Aac: return "AAC";
    }
    return "AAC";
}

void PacketFree::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}

void MediaInputs::StopAll() {
    g_stop.store(true, std::memory_order_relaxed);
}

struct MediaInputs::Source {
    std::string path;  // as the command line gave it
    AVFormatContext* ctx = nullptr;
    AVIOContext* io = nullptr;  // opened here, so that probing and opening can be told apart
    AVPacket* packet = nullptr;
    bool ended = false;
    std::optional<int64_t> originUs;  // the earliest time of its chosen streams
    int errorsAtOpen = 0;             // demuxer errors logged while it was opened

    ~Source() {
        avformat_close_input(&ctx);
        avio_closep(&io);
        av_packet_free(&packet);
    }
};

struct MediaInputs::Stream {
    Source* source = nullptr;
    AVStream* st = nullptr;
    bool video = false;
    AudioCodec audioCodec = AudioCodec::Aac;
    std::deque<MediaFrame> queue;
    size_t queuedBytes = 0;
    uint64_t count = 0;  // frames made so far

    // Frames without time stamps continue from the last one that had them.
    int64_t baseUs = 0;
    uint64_t baseCount = 0;
    int64_t frameUsNum = 40000, frameUsDen = 1;  // duration of one frame in microseconds

    // Video in MP4/MKV/FLV form goes through the Annex B filter.
    AVBSFContext* annexB = nullptr;
    // AAC without ADTS headers goes through the ADTS muxer, into adtsBytes.
    AVFormatContext* adts = nullptr;
    std::vector<uint8_t> adtsBytes;
    // G.711 is cut into frames of g711FrameBytes.
    size_t g711FrameBytes = 160;
    std::vector<uint8_t> g711;
    uint64_t g711Taken = 0;  // bytes handed out
    std::optional<int64_t> g711StartUs;
    int64_t g711BytesPerSecond = 8000;

    ~Stream() {
        av_bsf_free(&annexB);
        if (adts != nullptr) {
            if (adts->pb != nullptr) {
                av_freep(&adts->pb->buffer);
                avio_context_free(&adts->pb);
            }
            avformat_free_context(adts);
        }
    }
};

MediaInputs::MediaInputs() {
    av_log_set_callback(LogCallback);
}
MediaInputs::~MediaInputs() = default;

bool MediaInputs::Open(const InputRequest& req, InputError& error) {
    auto usage = [&](const std::string& message) {
        error = {kExitUsage, message};
        return false;
    };
    const std::string& name = req.path;
    if (IsLocalFile(name)) {
#if !defined(_WIN32)
        struct stat st;
        if (stat(name.c_str(), &st) != 0) {
            return usage(name + ": " + std::strerror(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            return usage(name + ": is a directory, not a media file");
        }
        if (access(name.c_str(), R_OK) != 0) {
            return usage(name + ": " + std::strerror(errno));
        }
#endif
    }

    auto source = std::make_unique<Source>();
    source->path = name;
    source->packet = av_packet_alloc();
    const std::string url = UrlOf(name);
    const AVIOInterruptCB interrupt = {InterruptRequested, nullptr};
    int ret = avio_open2(&source->io, url.c_str(), AVIO_FLAG_READ, &interrupt, nullptr);
    if (ret < 0) {
        return usage(name + ": cannot open: " + AvError(ret));
    }

    // What the command line says the input holds, for raw streams.
    std::optional<AudioCodec> audioHint = req.audioCodec;
    if (!audioHint && req.audio && !req.video) {
        audioHint = G711FromExtension(name);
    }
    const AVInputFormat* format = nullptr;
    ret = av_probe_input_buffer2(source->io, &format, url.c_str(), nullptr, 0, 0);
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
    } else if (!recognised) {
        return usage(name + ": not a media file FFmpeg's libavformat recognises" +
                     (ret < 0 ? " (" + AvError(ret) + ")" : std::string()) +
                     (req.audio && !req.video
                          ? "; raw G.711 needs --audio-codec alaw|ulaw or a .alaw/.ulaw name"
                          : "; a raw stream needs --codec h264|h265"));
    }

    source->ctx = avformat_alloc_context();
    source->ctx->pb = source->io;
    source->ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    source->ctx->interrupt_callback = interrupt;
    AVDictionary* options = nullptr;
    // Raw streams arrive in reads of this many bytes; the default 1024 makes
    // the parser's work per byte several times larger.
    av_dict_set(&options, "raw_packet_size", "65536", 0);
    if (format != nullptr &&
        (std::string(format->name) == "alaw" || std::string(format->name) == "mulaw")) {
        // Raw G.711 says nothing about itself: 8000 Hz mono unless told.
        av_dict_set_int(&options, "sample_rate", req.sampleRate.value_or(8000), 0);
    }
    ret = avformat_open_input(&source->ctx, url.c_str(), format, &options);
    av_dict_free(&options);
    if (ret < 0) {
        const char* container = format == nullptr              ? "media"
                                : format->long_name != nullptr ? format->long_name
                                                               : format->name;
        error = {kExitFailure, name + ": cannot read its " + container +
                                   " container: " + AvError(ret) +
                                   " (is the file complete? a recording cut off before its "
                                   "index was written cannot be read)"};
        return false;
    }
    // The decoders that find the stream parameters run on one thread: one
    // set of picture buffers per core would take far more memory than all
    // the rest of qzpack.
    std::vector<AVDictionary*> streamOptions(source->ctx->nb_streams, nullptr);
    for (AVDictionary*& o : streamOptions) {
        av_dict_set(&o, "threads", "1", 0);
    }
    ret = avformat_find_stream_info(source->ctx, streamOptions.data());
    for (AVDictionary*& o : streamOptions) {
        av_dict_free(&o);
    }
    if (ret < 0) {
        error = {kExitFailure, name + ": cannot read its streams: " + AvError(ret)};
        return false;
    }
    AVFormatContext* ctx = source->ctx;
    source->errorsAtOpen = LoggedErrors(ctx).first;
    const std::string streams = DescribeStreams(ctx);

    auto pick = [&](AVMediaType type, const std::optional<int>& wanted, int& index,
                    const char* what) {
        if (wanted) {
            if (*wanted < 0 || static_cast<unsigned>(*wanted) >= ctx->nb_streams) {
                return usage(name + ": there is no stream #" + std::to_string(*wanted) +
                             " (streams: " + streams + ")");
            }
            if (ctx->streams[*wanted]->codecpar->codec_type != type) {
                return usage(name + ": stream #" + std::to_string(*wanted) + " is not " + what +
                             " (streams: " + streams + ")");
            }
            index = *wanted;
            return true;
        }
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVStream* st = ctx->streams[i];
            if (st->codecpar->codec_type == type &&
                (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
                index = static_cast<int>(i);
                return true;
            }
        }
        index = -1;
        return true;
    };

    int videoIndex = -1, audioIndex = -1;
    if (req.video) {
        if (m_video) {
            return usage(name + ": only one video stream can be packed");
        }
        if (!pick(AVMEDIA_TYPE_VIDEO, req.videoStream, videoIndex, "video")) {
            return false;
        }
        if (videoIndex < 0) {
            return usage(name + ": no video stream (streams: " + streams + ")");
        }
        const AVCodecParameters* par = ctx->streams[videoIndex]->codecpar;
        VideoInfo info;
        if (par->codec_id == AV_CODEC_ID_H264) {
            info.codec = VideoCodec::H264;
        } else if (par->codec_id == AV_CODEC_ID_HEVC) {
            info.codec = VideoCodec::H265;
        } else {
            return usage(name + ": video stream #" + std::to_string(videoIndex) + " is " +
                         avcodec_get_name(par->codec_id) +
                         "; qzpack packs H.264 and H.265 video (re-encode it first, for example "
                         "ffmpeg -i IN -c:v libx264 OUT.mp4)");
        }
        if (req.videoCodec && *req.videoCodec != info.codec) {
            return usage(name + ": holds " + VideoCodecName(info.codec) + " video, not " +
                         VideoCodecName(*req.videoCodec) + " as --codec says");
        }
        info.width = static_cast<uint32_t>(par->width > 0 ? par->width : 0);
        info.height = static_cast<uint32_t>(par->height > 0 ? par->height : 0);
        const AVRational rate = av_guess_frame_rate(ctx, ctx->streams[videoIndex], nullptr);
        if (rate.num > 0 && rate.den > 0) {
            info.rateNum = rate.num;
            info.rateDen = rate.den;
        }
        info.index = videoIndex;
        m_video = info;
    }
    if (req.audio) {
        if (m_audio) {
            return usage(name + ": only one audio stream can be packed");
        }
        if (!pick(AVMEDIA_TYPE_AUDIO, req.audioStream, audioIndex, "audio")) {
            return false;
        }
        if (audioIndex < 0 && !req.audioOptional) {
            return usage(name + ": no audio stream (streams: " + streams + ")");
        }
        if (audioIndex >= 0) {
            const AVCodecParameters* par = ctx->streams[audioIndex]->codecpar;
            AudioInfo info;
            if (par->codec_id == AV_CODEC_ID_PCM_ALAW) {
                info.codec = AudioCodec::ALaw;
            } else if (par->codec_id == AV_CODEC_ID_PCM_MULAW) {
                info.codec = AudioCodec::ULaw;
            } else if (par->codec_id == AV_CODEC_ID_AAC) {
                info.codec = AudioCodec::Aac;
            } else {
                return usage(name + ": audio stream #" + std::to_string(audioIndex) + " is " +
                             avcodec_get_name(par->codec_id) +
                             "; qzpack packs A-law, mu-law and AAC audio (convert it first, for "
                             "example ffmpeg -i IN -c:a pcm_alaw -ar 8000 -ac 1 OUT.wav" +
                             (req.audioOptional ? "; or give --video " + name +
                                                      " without --audio to pack the video alone)"
                                                : std::string(")")));
            }
            if (audioHint && *audioHint != info.codec) {
                return usage(name + ": holds " + AudioCodecName(info.codec) + " audio, not " +
                             AudioCodecName(*audioHint) + " as --audio-codec says");
            }
            info.sampleRate = static_cast<uint32_t>(par->sample_rate > 0 ? par->sample_rate : 0);
            info.channels = static_cast<uint32_t>(
                par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1);
            info.index = audioIndex;
            m_audio = info;
        }
    }

    // Only the chosen streams are demuxed.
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
        auto stream = std::make_unique<Stream>();
        stream->source = source.get();
        stream->st = st;
        stream->video = index == videoIndex;
        if (st->start_time != AV_NOPTS_VALUE) {
            const int64_t us = av_rescale_q(st->start_time, st->time_base, kMicroseconds);
            source->originUs = source->originUs ? std::min(*source->originUs, us) : us;
        }
        const AVCodecParameters* par = st->codecpar;
        if (stream->video) {
            // Length-prefixed NAL units with a configuration record (MP4,
            // MKV, FLV) become Annex B; Annex B stays as it is, byte for byte.
            if (par->extradata_size > 0 && par->extradata[0] == 1) {
                const AVBitStreamFilter* filter = av_bsf_get_by_name(
                    par->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb");
                if (filter == nullptr || av_bsf_alloc(filter, &stream->annexB) < 0 ||
                    avcodec_parameters_copy(stream->annexB->par_in, par) < 0 ||
                    (stream->annexB->time_base_in = st->time_base,
                     av_bsf_init(stream->annexB) < 0)) {
                    error = {kExitFailure, name + ": cannot set up the Annex B filter"};
                    return false;
                }
            }
        } else {
            stream->audioCodec = m_audio->codec;
            const int64_t rate = par->sample_rate > 0 ? par->sample_rate : 8000;
            stream->g711BytesPerSecond = rate * static_cast<int64_t>(m_audio->channels);
            // AAC frames without time stamps are 1024 samples apart.
            stream->frameUsNum = int64_t{1024} * 1000000;
            stream->frameUsDen = rate;
        }
        m_streams.push_back(std::move(stream));
    }
    m_sources.push_back(std::move(source));
    return true;
}

void MediaInputs::SetVideoRate(int num, int den) {
    for (auto& s : m_streams) {
        if (s->video && num > 0 && den > 0) {
            s->frameUsNum = int64_t{1000000} * den;
            s->frameUsDen = num;
        }
    }
}

void MediaInputs::SetG711FrameBytes(size_t bytes) {
    for (auto& s : m_streams) {
        s->g711FrameBytes = bytes;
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

void MediaInputs::Enqueue(Stream& s, MediaFrame&& frame) {
    s.queuedBytes += frame.size;
    ++s.count;
    s.queue.push_back(std::move(frame));
}

// Times of a frame made from packet (null for G.711, which times itself).
static void StampFrame(const AVPacket* p, const AVStream* st, std::optional<int64_t>& originUs,
                       int64_t& baseUs, uint64_t& baseCount, uint64_t count, int64_t durNum,
                       int64_t durDen, MediaFrame& f) {
    const int64_t pts = p->pts, dts = p->dts;
    if (pts == AV_NOPTS_VALUE && dts == AV_NOPTS_VALUE) {
        const int64_t t =
            baseUs + av_rescale(static_cast<int64_t>(count - baseCount), durNum, durDen);
        f.orderUs = f.timeUs = t;
        return;
    }
    const int64_t presentation =
        av_rescale_q(pts != AV_NOPTS_VALUE ? pts : dts, st->time_base, kMicroseconds);
    const int64_t decode =
        av_rescale_q(dts != AV_NOPTS_VALUE ? dts : pts, st->time_base, kMicroseconds);
    if (!originUs) {
        originUs = std::min(presentation, decode);
    }
    f.timeUs = presentation - *originUs;
    f.orderUs = decode - *originUs;
    baseUs = f.orderUs;
    baseCount = count;
}

bool MediaInputs::Dispatch(Stream& s, AVPacket* packet, InputError& error) {
    const std::string& name = s.source->path;
    if (av_packet_get_side_data(packet, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr) {
        error = {kExitUsage, name + ": the " + (s.video ? "video" : "audio") +
                                 " is encrypted; qzpack needs the decrypted stream"};
        return false;
    }
    auto wrap = [&](AVPacket* p) {
        MediaFrame f;
        f.video = s.video;
        f.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
        StampFrame(p, s.st, s.source->originUs, s.baseUs, s.baseCount, s.count, s.frameUsNum,
                   s.frameUsDen, f);
        f.packet.reset(av_packet_alloc());
        av_packet_move_ref(f.packet.get(), p);
        f.data = f.packet->data;
        f.size = static_cast<size_t>(f.packet->size);
        return f;
    };

    if (s.video) {
        if (s.annexB == nullptr) {
            Enqueue(s, wrap(packet));
            return true;
        }
        int ret = av_bsf_send_packet(s.annexB, packet);
        while (ret >= 0) {
            ret = av_bsf_receive_packet(s.annexB, packet);
            if (ret >= 0) {
                Enqueue(s, wrap(packet));
            }
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            error = {kExitFailure, name + ": video frame " + std::to_string(s.count) +
                                       " cannot be turned into Annex B: " + AvError(ret) +
                                       " (is the input truncated?)"};
            return false;
        }
        return true;
    }

    if (s.audioCodec == AudioCodec::Aac) {
        if (IsAdtsFrame(packet->data, static_cast<size_t>(packet->size))) {
            Enqueue(s, wrap(packet));
            return true;
        }
        if (s.adts == nullptr) {
            // MP4, MKV and FLV carry AAC without headers: the ADTS muxer
            // writes them from the stream's decoder configuration.
            const AVCodecParameters* par = s.st->codecpar;
            if (par->extradata_size < 2) {
                error = {kExitUsage, name +
                                         ": the AAC audio has neither ADTS headers nor a "
                                         "decoder configuration to make them from"};
                return false;
            }
            int ret = avformat_alloc_output_context2(&s.adts, nullptr, "adts", nullptr);
            AVStream* out = ret >= 0 ? avformat_new_stream(s.adts, nullptr) : nullptr;
            if (out == nullptr || avcodec_parameters_copy(out->codecpar, par) < 0) {
                error = {kExitFailure, name + ": cannot set up the ADTS muxer"};
                return false;
            }
            out->codecpar->codec_tag = 0;
            out->time_base = s.st->time_base;
            constexpr int kBufferSize = 16384;
            auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
            s.adts->pb = avio_alloc_context(buffer, kBufferSize, 1, &s.adtsBytes, nullptr,
                                            AppendBytes, nullptr);
            ret = s.adts->pb != nullptr ? avformat_write_header(s.adts, nullptr) : -1;
            if (ret < 0) {
                error = {kExitFailure,
                         name + ": the ADTS muxer refused the AAC configuration: " + AvError(ret)};
                return false;
            }
            s.adtsBytes.clear();
        }
        MediaFrame f;
        f.video = false;
        StampFrame(packet, s.st, s.source->originUs, s.baseUs, s.baseCount, s.count, s.frameUsNum,
                   s.frameUsDen, f);
        // The muxer needs no time stamps (ADTS carries none).
        packet->pts = packet->dts = AV_NOPTS_VALUE;
        packet->stream_index = 0;
        const int ret = av_write_frame(s.adts, packet);
        av_packet_unref(packet);
        if (ret < 0) {
            error = {kExitFailure, name + ": AAC frame " + std::to_string(s.count) +
                                       " cannot be written as ADTS: " + AvError(ret)};
            return false;
        }
        avio_flush(s.adts->pb);
        f.bytes.swap(s.adtsBytes);
        s.adtsBytes.clear();
        f.data = f.bytes.data();
        f.size = f.bytes.size();
        Enqueue(s, std::move(f));
        return true;
    }

    // G.711: one byte a sample per channel, cut into frames of a fixed size.
    if (!s.g711StartUs) {
        MediaFrame probe;
        StampFrame(packet, s.st, s.source->originUs, s.baseUs, s.baseCount, 0, 1, 1, probe);
        s.g711StartUs = probe.timeUs;
    }
    s.g711.insert(s.g711.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet);
    size_t at = 0;
    while (s.g711.size() - at >= s.g711FrameBytes) {
        MediaFrame f;
        f.timeUs = f.orderUs =
            *s.g711StartUs + static_cast<int64_t>(s.g711Taken) * 1000000 / s.g711BytesPerSecond;
        f.bytes.assign(s.g711.begin() + static_cast<std::ptrdiff_t>(at),
                       s.g711.begin() + static_cast<std::ptrdiff_t>(at + s.g711FrameBytes));
        f.data = f.bytes.data();
        f.size = f.bytes.size();
        at += s.g711FrameBytes;
        s.g711Taken += s.g711FrameBytes;
        Enqueue(s, std::move(f));
    }
    s.g711.erase(s.g711.begin(), s.g711.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool MediaInputs::Flush(Stream& s, InputError& error) {
    if (s.annexB != nullptr) {
        int ret = av_bsf_send_packet(s.annexB, nullptr);
        AVPacket* packet = s.source->packet;
        while (ret >= 0) {
            ret = av_bsf_receive_packet(s.annexB, packet);
            if (ret >= 0) {
                MediaFrame f;
                f.video = true;
                f.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                StampFrame(packet, s.st, s.source->originUs, s.baseUs, s.baseCount, s.count,
                           s.frameUsNum, s.frameUsDen, f);
                f.packet.reset(av_packet_alloc());
                av_packet_move_ref(f.packet.get(), packet);
                f.data = f.packet->data;
                f.size = static_cast<size_t>(f.packet->size);
                Enqueue(s, std::move(f));
            }
        }
        if (ret != AVERROR_EOF && ret != AVERROR(EAGAIN)) {
            error = {kExitFailure,
                     s.source->path + ": the Annex B filter failed at the end: " + AvError(ret)};
            return false;
        }
    }
    if (!s.g711.empty()) {
        // The last G.711 frame may be shorter.
        MediaFrame f;
        f.timeUs = f.orderUs = s.g711StartUs.value_or(0) +
                               static_cast<int64_t>(s.g711Taken) * 1000000 / s.g711BytesPerSecond;
        f.bytes.swap(s.g711);
        f.data = f.bytes.data();
        f.size = f.bytes.size();
        s.g711Taken += f.size;
        Enqueue(s, std::move(f));
    }
    return true;
}

bool MediaInputs::Pump(Source& source, InputError& error) {
    AVPacket* packet = source.packet;
    const int ret = av_read_frame(source.ctx, packet);
    if (ret == AVERROR(EAGAIN)) {
        return true;
    }
    if (ret == AVERROR_EOF || ret == AVERROR_EXIT) {
        source.ended = true;
        const std::pair<int, std::string> logged = LoggedErrors(source.ctx);
        if (ret == AVERROR_EOF && logged.first > source.errorsAtOpen) {
            error = {kExitFailure, source.path + ": the input is truncated or damaged (" +
                                       logged.second +
                                       "); to pack what is left, remux it first, for example "
                                       "ffmpeg -i IN -c copy OUT.mkv"};
            return false;
        }
        for (auto& s : m_streams) {
            if (s->source == &source && !Flush(*s, error)) {
                return false;
            }
        }
        return true;
    }
    if (ret < 0) {
        error = {kExitFailure, source.path + ": reading failed after " +
                                   std::to_string(avio_tell(source.io)) +
                                   " bytes: " + AvError(ret)};
        return false;
    }
    for (auto& s : m_streams) {
        if (s->source == &source && s->st->index == packet->stream_index) {
            return Dispatch(*s, packet, error);
        }
    }
    av_packet_unref(packet);
    return true;
}

MediaInputs::Result MediaInputs::Next(MediaFrame& frame, InputError& error) {
    size_t queuedFrames = 0, queuedBytes = 0;
    for (auto& s : m_streams) {
        queuedFrames += s->queue.size();
        queuedBytes += s->queuedBytes;
    }
    for (auto& s : m_streams) {
        // Read until this stream has a frame, unless the other streams of
        // the same input pile up meanwhile.
        while (s->queue.empty() && !s->source->ended && queuedFrames < kMaxQueuedFrames &&
               queuedBytes < kMaxQueuedBytes) {
            if (!Pump(*s->source, error)) {
                return Result::Error;
            }
            queuedFrames = 0;
            queuedBytes = 0;
            for (auto& t : m_streams) {
                queuedFrames += t->queue.size();
                queuedBytes += t->queuedBytes;
            }
        }
    }
    Stream* best = nullptr;
    for (auto& s : m_streams) {
        if (s->queue.empty()) {
            continue;
        }
        const MediaFrame& head = s->queue.front();
        if (best == nullptr || head.orderUs < best->queue.front().orderUs ||
            (head.orderUs == best->queue.front().orderUs && s->video && !best->video)) {
            best = s.get();
        }
    }
    if (best == nullptr) {
        return Result::End;
    }
    frame = std::move(best->queue.front());
    best->queue.pop_front();
    best->queuedBytes -= frame.size;
    if (frame.video) {
        m_videoBytes += frame.size;
    }
    return Result::Frame;
}

}  // namespace qztools
