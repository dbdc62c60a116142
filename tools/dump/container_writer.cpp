// The remux's output container (container_writer.h).
#include "dump/container_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dump/video_clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qztools {
namespace {

// Packets held before the header when one of the streams has not shown up.
constexpr size_t kMaxHeld = 400;

// Whether a container can carry a codec. Matroska carries G.711 in its
// Windows-compatible form; MPEG-TS has no stream type for it.
bool CanCarry(const AVOutputFormat* format, AVCodecID codec) {
    // The explicit test is needed because the query below lets an undecided answer pass: for a
    // muxer that publishes no codec list it does not say no.
    if (std::strcmp(format->name, "mpegts") == 0 &&
        (codec == AV_CODEC_ID_PCM_ALAW || codec == AV_CODEC_ID_PCM_MULAW)) {
        return false;
    }
    // The query gives 1 for yes, 0 for no and a negative number when libavformat cannot tell.
    // Comparing with 0 refuses only a definite no.
    return avformat_query_codec(format, codec, FF_COMPLIANCE_UNOFFICIAL) != 0;
}

}  // namespace

// The constant false lets a caller fail and return in one statement. WriteCb fills ioError before
// libavformat hands back its own error code, so the message names the root cause instead of the
// step that noticed it.
bool RemuxFailure::Fail(const std::string& message) {
    failed = true;
    // A failed write names the file and its cause, whatever step it broke.
    error = "remux: " + (ioError.empty() ? message : ioError);
    return false;
}

// The options, parameters and failure are kept as references and must outlive the writer. The
// parameters may still be empty here: they are read when the header is written and again for
// packet times.
ContainerWriter::ContainerWriter(const RemuxOptions& options, const StreamParams& params,
                                 RemuxFailure& failure)
    : m_opt(options), m_params(params), m_failure(failure), m_out(options.output) {}

ContainerWriter::~ContainerWriter() {
    // Packets are still here when no header was attempted or when it failed, since WriteHeader
    // empties the queue only after libavformat has accepted the header.
    for (Held& h : m_held) {
        av_packet_free(&h.packet);
    }
    FreeCustomIoContext(m_oc);
}

bool ContainerWriter::Open(std::string& error) {
    const AVOutputFormat* format = nullptr;
    // An explicit container name wins over the ending of the output's name.
    if (!m_opt.containerName.empty()) {
        format = av_guess_format(m_opt.containerName.c_str(), nullptr, nullptr);
        if (format == nullptr) {
            error = "--remux-format: libavformat has no container " + m_opt.containerName;
            return false;
        }
    } else {
        format = av_guess_format(nullptr, m_opt.output.c_str(), nullptr);
        if (format == nullptr && m_opt.output == "-") {
            error =
                "standard output has no name to tell the container by: give "
                "--remux-format (matroska, mp4, mpegts)";
            return false;
        }
        if (format == nullptr) {
            error = m_opt.output +
                    ": cannot tell the container from the name; end it in "
                    ".mkv, .mp4 or .ts, or give --remux-format";
            return false;
        }
    }
    if (avformat_alloc_output_context2(&m_oc, format, nullptr, nullptr) < 0) {
        error = "cannot create the container";
        return false;
    }
    // With a memory target the output file is never opened, and WriteOut and SeekOut work on the
    // vector instead.
    if (m_opt.memory == nullptr && !m_out.Open(error)) {
        return false;
    }
    // A pipe's reader is given 64 KiB at a time, a file 1 MiB (fewer writes).
    m_oc->pb = NewWriteIo(WritesThrough() ? 1 << 16 : 1 << 20, this, &ContainerWriter::WriteCb,
                          WritesThrough() ? nullptr : &ContainerWriter::SeekCb);
    if (m_oc->pb == nullptr) {
        error = "out of memory";
        return false;
    }
    // Zero tells the muxers that they cannot go back to patch sizes or an index, so they must
    // choose a layout that is complete as it streams. A memory target counts as seekable, like a
    // file.
    m_oc->pb->seekable = WritesThrough() ? 0 : AVIO_SEEKABLE_NORMAL;
    // This marks pb as the caller's, so libavformat does not try to open or close it itself.
    m_oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (!WritesThrough()) {
        // Nobody reads a file before it is committed: whole buffers, not a
        // write per packet (what a pipe's reader is given, to see each soon).
        m_oc->flush_packets = 0;
    }
    m_keepAdts = std::strcmp(m_oc->oformat->name, "mpegts") == 0 ||
                 std::strcmp(m_oc->oformat->name, "adts") == 0;
    // MP4 may become QuickTime for its audio (WriteHeader): the same video form.
    m_lengthPrefixed = std::strcmp(m_oc->oformat->name, "matroska") == 0 ||
                       std::strcmp(m_oc->oformat->name, "mp4") == 0 ||
                       std::strcmp(m_oc->oformat->name, "mov") == 0;
    return true;
}

// Needs a successful Open. The answer can change from MP4 to QuickTime once WriteHeader has run.
const char* ContainerWriter::ContainerName() const {
    const char* name = m_oc->oformat->name;
    return std::strcmp(name, "matroska") == 0 ? "Matroska"
           : std::strcmp(name, "mp4") == 0    ? "MP4"
           : std::strcmp(name, "mov") == 0    ? "QuickTime"
                                              : name;
}

int ContainerWriter::WriteCb(void* opaque, AvioWriteData buf, int size) {
    auto* self = static_cast<ContainerWriter*>(opaque);
    std::string error;
    // Cleared first so that an old errno is not taken for this write's cause. If the write fails
    // without setting it, EIO stands in, because AVERROR(0) would be 0 and not read as an error.
    errno = 0;
    if (!self->WriteOut(buf, static_cast<size_t>(size), error)) {
        const int cause = errno != 0 ? errno : EIO;
        self->m_failure.ioError = error;
        return AVERROR(cause);
    }
    return size;
}

int64_t ContainerWriter::SeekCb(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<ContainerWriter*>(opaque);
    // AVSEEK_SIZE asks for the total size rather than a move; ENOSYS answers that this is not
    // supported.
    if ((whence & AVSEEK_SIZE) != 0) {
        return AVERROR(ENOSYS);
    }
    // AVSEEK_FORCE is only a hint bit. It is masked off because SeekOut compares whence with the
    // plain SEEK_ values.
    const int64_t at = self->SeekOut(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EIO) : at;
}

bool ContainerWriter::WriteOut(const uint8_t* data, size_t size, std::string& error) {
    std::vector<uint8_t>* memory = m_opt.memory;
    if (memory == nullptr) {
        return m_out.Write(data, size, error);
    }
    // The vector grows only when the write passes its end, so a muxer can go back and patch. With
    // 100 bytes held and the position at 40, writing 8 replaces bytes 40 to 47, leaves the size at
    // 100 and moves the position to 48. A gap left by seeking past the end is filled with zeros.
    if (memory->size() < m_memoryAt + size) {
        memory->resize(m_memoryAt + size);
    }
    std::memcpy(memory->data() + m_memoryAt, data, size);
    m_memoryAt += size;
    return true;
}

int64_t ContainerWriter::SeekOut(int64_t offset, int whence) {
    const std::vector<uint8_t>* memory = m_opt.memory;
    if (memory == nullptr) {
        return m_out.Seek(offset, whence);
    }
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(m_memoryAt)
                         : whence == SEEK_END ? static_cast<int64_t>(memory->size())
                                              : -1;
    // An unknown whence gives base -1 and is refused together with targets before the start. With
    // 100 bytes held, SEEK_END and -4 lead to 96.
    if (base < 0 || base + offset < 0) {
        return -1;
    }
    m_memoryAt = static_cast<size_t>(base + offset);
    return base + offset;
}

bool ContainerWriter::SetExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        return true;
    }
    // libavcodec's readers may run past the end of extradata, so zeroed padding follows it and is
    // not counted in extradata_size. It must come from av_malloc's family because the codec
    // parameters own it and free it with av_free.
    par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) {
        return m_failure.Fail("out of memory");
    }
    std::memcpy(par->extradata, bytes.data(), bytes.size());
    par->extradata_size = static_cast<int>(bytes.size());
    return true;
}

bool ContainerWriter::WriteHeader() {
    // Set before anything can fail, so that a failed header is not tried a second time by a later
    // Write or Finish.
    m_headerWritten = true;
    const VideoParams& video = m_params.video;
    const AudioParams& audio = m_params.audio;
    bool audioKnown = audio.known;
    // The switch has to come before any stream is created, since streams belong to the context
    // that is replaced here. If the new context cannot be made, the MP4 one stays and the audio is
    // dropped by the second CanCarry test below.
    if (audioKnown && std::strcmp(m_oc->oformat->name, "mp4") == 0 &&
        !CanCarry(m_oc->oformat, audio.codec)) {
        // MP4 has no G.711 sample entry; its QuickTime form has, and players
        // open it under the same name.
        AVFormatContext* mov = nullptr;
        if (avformat_alloc_output_context2(&mov, nullptr, "mov", nullptr) >= 0) {
            std::fprintf(stderr,
                         "qzdump: remux: %s audio goes into the QuickTime form of "
                         "the file (mov), which MP4 players open\n",
                         avcodec_get_name(audio.codec));
            mov->pb = m_oc->pb;
            mov->flags |= AVFMT_FLAG_CUSTOM_IO;
            // The I/O context now belongs to the new container; the old one lets go of it before
            // it is freed.
            m_oc->pb = nullptr;
            avformat_free_context(m_oc);
            m_oc = mov;
        }
    }
    if (video.known) {
        AVStream* st = avformat_new_stream(m_oc, nullptr);
        if (st == nullptr) {
            return m_failure.Fail("out of memory");
        }
        // The index stays -1 for a stream that is not in the header, which is how Mux recognises
        // packets it has to drop.
        m_videoStream = st->index;
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = video.codec;
        st->codecpar->width = static_cast<int>(video.width);
        st->codecpar->height = static_cast<int>(video.height);
        // Only a request: avformat_write_header may replace it with a time base of the muxer's
        // own, so Mux reads it back from the stream.
        st->time_base = AVRational{1, static_cast<int>(VideoClock::kTicks)};
        st->avg_frame_rate = st->r_frame_rate =
            av_make_q(static_cast<int>(video.rate.num), static_cast<int>(video.rate.den));
        if (!SetExtradata(st->codecpar, video.extradata)) {
            return false;
        }
    }
    // Asked of the container in use now, which may have become QuickTime above.
    if (audioKnown && !CanCarry(m_oc->oformat, audio.codec)) {
        std::fprintf(stderr,
                     "qzdump: remux: %s cannot carry %s audio; it is left out (.mkv "
                     "can)\n",
                     m_oc->oformat->long_name, avcodec_get_name(audio.codec));
        audioKnown = false;
        m_lateWarned = true;  // no second message for its packets
    }
    if (audioKnown) {
        AVStream* st = avformat_new_stream(m_oc, nullptr);
        if (st == nullptr) {
            return m_failure.Fail("out of memory");
        }
        m_audioStream = st->index;
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = audio.codec;
        st->codecpar->sample_rate = static_cast<int>(audio.sampleRate);
        av_channel_layout_default(&st->codecpar->ch_layout, audio.channels);
        // Everything but AAC is described as one byte per sample and channel, as G.711 is, so
        // stereo has a block_align of 2. An AAC frame holds 1024 samples.
        if (audio.codec != AV_CODEC_ID_AAC) {
            st->codecpar->bits_per_coded_sample = 8;
            st->codecpar->block_align = audio.channels;
        } else {
            st->codecpar->frame_size = 1024;
        }
        st->time_base = AVRational{1, static_cast<int>(audio.sampleRate)};
        if (!SetExtradata(st->codecpar, audio.config)) {
            return false;
        }
    }
    // Reached when Finish comes before any parameters are known, or when the only stream was audio
    // that the container cannot carry.
    if (m_videoStream < 0 && m_audioStream < 0) {
        return m_failure.Fail("no video or audio to put into the container");
    }
    if (m_params.haveTime) {
        const QZR_Time t = QZR_UnpackTime(m_params.firstTime);
        char text[64];
        std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.000000Z", t.year, t.month,
                      t.day, t.hour, t.minute, t.second);
        av_dict_set(&m_oc->metadata, "creation_time", text, 0);
    }
    AVDictionary* options = nullptr;
    if (WritesThrough() && std::strcmp(m_oc->oformat->name, "mp4") == 0) {
        // MP4 into a pipe: fragments, since the index cannot be written last.
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    }
    const int ret = avformat_write_header(m_oc, &options);
    // libavformat leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&options);
    if (ret < 0) {
        return m_failure.Fail("cannot write the container's header: " + AvError(ret));
    }
    std::deque<Held> held;
    // The queue moves into a local one, whose packets are muxed in arrival order. After a failure
    // the loop goes on only to free the rest.
    held.swap(m_held);
    for (Held& h : held) {
        if (!m_failure.failed) {
            Mux(h.packet, h.video);
        }
        av_packet_free(&h.packet);
    }
    return !m_failure.failed;
}

// Takes ownership of the packet: it is either queued or freed after muxing. Failures are not
// returned but left in m_failure for the caller to check.
void ContainerWriter::Write(AVPacket* pkt, bool video) {
    if (!m_headerWritten) {
        m_held.push_back({pkt, video});
        const bool bothKnown = m_params.video.known && m_params.audio.known;
        // The packet is queued before this test, so WriteHeader muxes it with the others and it
        // must not be muxed again here. With a single known stream, the 401st packet forces the
        // header out.
        if (bothKnown || m_held.size() > kMaxHeld) {
            WriteHeader();
        }
        return;
    }
    Mux(pkt, video);
    av_packet_free(&pkt);
}

// Leaves freeing the packet to the caller. libavformat takes over the packet's data reference, so
// only the empty shell remains to be freed.
void ContainerWriter::Mux(AVPacket* pkt, bool video) {
    const int index = video ? m_videoStream : m_audioStream;
    if (index < 0) {
        if (!m_lateWarned) {
            m_lateWarned = true;
            std::fprintf(stderr,
                         "qzdump: remux: %s starts too late into the stream to be "
                         "carried; it is left out\n",
                         video ? "video" : "audio");
        }
        return;
    }
    const AVRational from = video ? AVRational{1, static_cast<int>(VideoClock::kTicks)}
                                  : AVRational{1, static_cast<int>(m_params.audio.sampleRate)};
    pkt->stream_index = index;
    // For example, 160 samples at 8000 Hz become 20 if the muxer counts in 1/1000 s.
    av_packet_rescale_ts(pkt, from, m_oc->streams[index]->time_base);
    // libavformat may hold the packet back until the other stream catches up, so a write error can
    // surface at a later packet or at the trailer.
    const int ret = av_interleaved_write_frame(m_oc, pkt);
    if (ret < 0) {
        m_failure.Fail("writing a packet failed: " + AvError(ret));
        return;
    }
    ++(video ? m_videoWritten : m_audioWritten);
}

bool ContainerWriter::Finish() {
    // A short stream can end with its packets still held; writing the header now also muxes them.
    if (!m_failure.failed && !m_headerWritten && !WriteHeader()) {
        return false;
    }
    if (!m_failure.failed) {
        // The trailer may only follow a header that succeeded. It also drains the packets
        // libavformat still holds for interleaving.
        const int ret = av_write_trailer(m_oc);
        if (ret < 0) {
            return m_failure.Fail("cannot finish the container: " + AvError(ret));
        }
        // Bytes may still sit in the I/O buffer, and an error while they are written shows only in
        // pb->error. Without this check a full disk could pass for success.
        avio_flush(m_oc->pb);
        if (m_oc->pb->error < 0) {
            return m_failure.Fail("cannot finish the container: " + AvError(m_oc->pb->error));
        }
    }
    return !m_failure.failed;
}

bool ContainerWriter::Commit() {
    // A memory target already holds the finished bytes, so there is nothing to put in place.
    if (m_opt.memory != nullptr) {
        return true;
    }
    std::string error;
    if (!m_out.Commit(error)) {
        return m_failure.Fail(error);
    }
    return true;
}

}  // namespace qztools
