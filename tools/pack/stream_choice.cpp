// Stream choice: which stream of an opened input qzpack packs (the first of
// its kind, or the one the command line names), checked against what qzpack
// packs and what the command line says the input holds.
#include <string>

#include "cli/cli.h"
#include "pack/input_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qztools {
namespace {

// Gives text such as "#0 video h264 1920x1080" or "#1 audio aac 48000 Hz"; a size or rate the
// input does not give is left out, and a stream of unknown type is called data.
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

// The stream of a type the command line names by index, or the first one
// (attached pictures aside); index -1 when there is none.
bool PickStream(const AVFormatContext* ctx, const std::string& name, AVMediaType type,
                const std::optional<int>& wanted, const char* what, int& index, InputError& error) {
    // A named index is checked for range and type only, so it can pick an attached picture, which
    // the search below passes over. The negative test must come before the cast, which would turn
    // -1 into a huge unsigned number.
    if (wanted) {
        if (*wanted < 0 || static_cast<unsigned>(*wanted) >= ctx->nb_streams) {
            return UsageError(error, name + ": there is no stream #" + std::to_string(*wanted) +
                                         " (streams: " + DescribeStreams(ctx) + ")");
        }
        if (ctx->streams[*wanted]->codecpar->codec_type != type) {
            return UsageError(error, name + ": stream #" + std::to_string(*wanted) + " is not " +
                                         what + " (streams: " + DescribeStreams(ctx) + ")");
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
    // Finding none is not an error here: PickVideo refuses it, while PickAudio accepts it when the
    // request makes audio optional.
    index = -1;
    return true;
}

}  // namespace

// m_video is set only at the very end, after the checks have passed, so once it holds a value its
// codec is H.264 or H.265 and a second input with video is turned away. The index may already be
// written when the result is false.
bool MediaInputs::PickVideo(const InputRequest& req, const Source& source, int& index,
                            InputError& error) {
    const std::string& name = req.path;
    const AVFormatContext* ctx = source.ctx;
    if (m_video) {
        return UsageError(error, name + ": only one video stream can be packed");
    }
    if (!PickStream(ctx, name, AVMEDIA_TYPE_VIDEO, req.videoStream, "video", index, error)) {
        return false;
    }
    // A missing stream or an unknown codec can come from an input that is cut short, so that is
    // asked first; an empty answer leads on to the ordinary messages below.
    const std::string cut = index < 0 || ctx->streams[index]->codecpar->codec_id == AV_CODEC_ID_NONE
                                ? CutShortMessage(name, source.io, ctx->iformat, "")
                                : std::string();
    if (!cut.empty()) {
        return UsageError(error, cut);
    }
    if (index < 0) {
        return UsageError(error, name + ": no video stream (streams: " + DescribeStreams(ctx) +
                                     "); qzpack packs video, with audio beside it (--video FILE "
                                     "--audio " +
                                     name + ")");
    }
    const AVCodecParameters* par = ctx->streams[index]->codecpar;
    VideoInfo info;
    if (par->codec_id == AV_CODEC_ID_H264) {
        info.codec = qzmedia::VideoCodec::H264;
    } else if (par->codec_id == AV_CODEC_ID_HEVC) {
        info.codec = qzmedia::VideoCodec::H265;
    } else {
        return UsageError(error,
                          name + ": video stream #" + std::to_string(index) + " is " +
                              avcodec_get_name(par->codec_id) +
                              "; qzpack packs H.264 and H.265 video (re-encode it first, for "
                              "example ffmpeg -i IN -c:v libx264 OUT.mp4)");
    }
    // --codec does not override what libavformat found; it is only compared with it, and a
    // difference is an error.
    if (req.videoCodec && *req.videoCodec != info.codec) {
        return UsageError(error, name + ": holds " + qzmedia::VideoCodecName(info.codec) +
                                     " video, not " + qzmedia::VideoCodecName(*req.videoCodec) +
                                     " as --codec says");
    }
    // Zero stands for a size the stream does not give; StreamChanges then does not follow size
    // changes.
    info.width = static_cast<uint32_t>(par->width > 0 ? par->width : 0);
    info.height = static_cast<uint32_t>(par->height > 0 ? par->height : 0);
    // libavformat weighs the container's and the codec's rates here. If it can give none, rateNum
    // and rateDen keep the values VideoInfo starts with.
    const AVRational rate = av_guess_frame_rate(source.ctx, ctx->streams[index], nullptr);
    if (rate.num > 0 && rate.den > 0) {
        info.rateNum = rate.num;
        info.rateDen = rate.den;
    }
    info.index = index;
    m_video = info;
    return true;
}

// Video streams of the source beside the one packed, from stream `from` on:
// at the opening, or appearing later (a camera's MPEG-TS that moves its video
// to a new PID, with a new codec): each is noted, and not demuxed.
void MediaInputs::NoteOtherVideo(const Source& source, unsigned from) {
    // Stays null when this source gives no packed video, which silences the notes for streams that
    // appear later. Its description also names the packed stream in those notes.
    const AVStream* packed = nullptr;
    for (const auto& s : m_streams) {
        packed = s->source == &source && s->frames.Video() ? s->frames.Stream() : packed;
    }
    const AVFormatContext* ctx = source.ctx;
    // With from at 0 the packed stream is known by m_video->index, so PickVideo must already have
    // succeeded for this source if it holds video. With a later from, every stream in the range is
    // new, and none can be the packed one.
    for (unsigned i = from; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        if (from != 0) {
            // This comes before the type test, so late streams of every kind are discarded, audio
            // and data included, though only video is noted.
            st->discard = AVDISCARD_ALL;
        }
        // (At the opening the source's video is chosen; later, an input
        // that gives no video is no matter.)
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 ||
            (from == 0 ? m_video->index == static_cast<int>(i) : packed == nullptr)) {
            continue;
        }
        Note(source.path + ": " + (from == 0 ? "stream " : "a new stream ") + DescribeStream(st) +
             " is not packed: qzpack packs one video stream, " +
             (from == 0 ? "#" + std::to_string(m_video->index) + " (--video-stream N picks another)"
                        : DescribeStream(packed)));
    }
}

// Works as PickVideo does, with one more outcome: true with index -1 and m_audio left empty, when
// audio is optional and the input has none. A later input can then still give the audio.
bool MediaInputs::PickAudio(const InputRequest& req, const Source& source, int& index,
                            InputError& error) {
    const std::string& name = req.path;
    const AVFormatContext* ctx = source.ctx;
    if (m_audio) {
        return UsageError(error, name + ": only one audio stream can be packed");
    }
    if (!PickStream(ctx, name, AVMEDIA_TYPE_AUDIO, req.audioStream, "audio", index, error)) {
        return false;
    }
    if (index < 0 && !req.audioOptional) {
        return UsageError(error,
                          name + ": no audio stream (streams: " + DescribeStreams(ctx) + ")");
    }
    if (index < 0) {
        return true;
    }
    const AVCodecParameters* par = ctx->streams[index]->codecpar;
    AudioInfo info;
    if (par->codec_id == AV_CODEC_ID_PCM_ALAW) {
        info.codec = qzmedia::AudioCodec::ALaw;
    } else if (par->codec_id == AV_CODEC_ID_PCM_MULAW) {
        info.codec = qzmedia::AudioCodec::ULaw;
    } else if (par->codec_id == AV_CODEC_ID_AAC) {
        info.codec = qzmedia::AudioCodec::Aac;
    } else {
        // Optional audio means it was looked for beside the video, so the message also offers
        // packing the video alone. Audio of another codec is an error even then; it is not
        // silently left out.
        return UsageError(error,
                          name + ": audio stream #" + std::to_string(index) + " is " +
                              avcodec_get_name(par->codec_id) +
                              "; qzpack packs A-law, mu-law and AAC audio (convert it first, for "
                              "example ffmpeg -i IN -c:a pcm_alaw -ar 8000 -ac 1 OUT.wav" +
                              (req.audioOptional ? "; or give --video " + name +
                                                       " without --audio to pack the video alone)"
                                                 : std::string(")")));
    }
    // The hint is compared only after the codec is known to be one of the three, so an unsupported
    // codec gets the message about converting instead.
    const std::optional<qzmedia::AudioCodec> audioHint = AudioHintOf(req);
    if (audioHint && *audioHint != info.codec) {
        return UsageError(error, name + ": holds " + qzmedia::AudioCodecName(info.codec) +
                                     " audio, not " + qzmedia::AudioCodecName(*audioHint) +
                                     " as --audio-codec says");
    }
    // An unknown rate is kept as 0, which holds back the encoder delay note in StreamChanges; an
    // unknown channel count is taken as 1.
    info.sampleRate = static_cast<uint32_t>(par->sample_rate > 0 ? par->sample_rate : 0);
    info.channels =
        static_cast<uint32_t>(par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1);
    info.index = index;
    m_audio = info;
    return true;
}

}  // namespace qztools
