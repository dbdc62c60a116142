// Interleaving: MediaInputs hands out the frames of all its inputs in time
// order (decode time, video first on a tie), reading each input only as far
// as it must, so that few frames wait.
#include <cstring>
#include <string>

#include "av/av_util.h"
#include "av/network_io.h"
#include "cli/cli.h"
#include "pack/input_source.h"
#include "pack/truncation_detector.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

namespace qztools {
namespace {

// How many frames may wait for the other stream of the same input before
// frames go out in the input's own order: a badly interleaved file must not
// make qzpack hold it all.
constexpr size_t kMaxQueuedFrames = 512;
constexpr size_t kMaxQueuedBytes = 8u << 20;
// A demuxer's "try again" is retried this often, for --timeout or else this
// long, before the input counts as stalled.
constexpr int64_t kAgainPauseUs = 10000;
constexpr int64_t kAgainLimitUs = 60 * 1000000;

}  // namespace

// Once the bytes of an MPEG-TS input have ended: whether they ended inside
// a packet, at the packet size its demuxer found.
void MediaInputs::Source::JudgeEnd() {
    if (endJudged || !watched.Ended()) {
        return;
    }
    endJudged = true;
    int64_t packetSize = 0;
    if (std::strcmp(ctx->iformat->name, "mpegts") == 0 &&
        av_opt_get_int(ctx, "ts_packetsize", AV_OPT_SEARCH_CHILDREN, &packetSize) >= 0) {
        tsCut = FindTsCut(watched.Tail(), watched.TailSize(), watched.EndOffset(),
                          static_cast<int>(packetSize));
    }
}

std::string MediaInputs::Source::CutPacketText() const {
    const TsCut& cut = *tsCut;
    int64_t packetSize = 0;
    av_opt_get_int(ctx, "ts_packetsize", AV_OPT_SEARCH_CHILDREN, &packetSize);
    return std::to_string(cut.bytes) + " bytes into the " + std::to_string(packetSize) +
           "-byte MPEG-TS packet at byte " + std::to_string(cut.packetOffset);
}

// The MPEG-TS demuxer marks a frame corrupt where its PID's continuity
// counter skips; at the joint of two streams it restarts, losing nothing.
void MediaInputs::Source::JudgeCorrupt(AVPacket* packet, int pid) {
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) == 0 ||
        std::strcmp(ctx->iformat->name, "mpegts") != 0) {
        return;
    }
    const LoggedErrors logged = DemuxerErrors(ctx);
    const auto it = logged.lossesByPid.find(pid);
    const int losses = it == logged.lossesByPid.end() ? 0 : it->second;
    if (losses == lossesSeen[pid]) {
        packet->flags &= ~AV_PKT_FLAG_CORRUPT;
    }
    lossesSeen[pid] = losses;
}

// Whether the last frame of the stream of the cut packet is the one it cut:
// it began in that packet, or before it when the packet goes on a frame.
bool MediaInputs::Source::HeldFrameIsCut() const {
    const TsCut& cut = *tsCut;
    const int64_t pos = held->pos;
    const int64_t syncAt = cut.packetOffset + 4;  // the latest, after an M2TS prefix
    return pos >= 0 &&
           (cut.unitStart ? pos >= cut.packetOffset && pos <= syncAt : pos < cut.packetOffset);
}

// Reads one packet of the source and makes its frames; at the source's end,
// makes the frames its streams still hold, noting a truncated input
// (pack/truncation_detector.h). A read error ends the source the same way:
// what was read is kept.
bool MediaInputs::Pump(Source& source, InputError& error) {
    AVPacket* packet = source.packet;
    int ret = av_read_frame(source.ctx, packet);
    const int64_t limitUs =
        source.timeoutSeconds ? int64_t{*source.timeoutSeconds} * 1000000 : kAgainLimitUs;
    if (ret == AVERROR(EAGAIN)) {
        const int64_t now = av_gettime_relative();
        if (source.againSinceUs < 0) {
            source.againSinceUs = now;
        }
        if (now - source.againSinceUs < limitUs) {
            av_usleep(kAgainPauseUs);  // no busy loop while a live input has nothing
            return true;
        }
        ret = AVERROR(ETIMEDOUT);
    }
    source.againSinceUs = -1;
    const bool timedOut =
        source.timeoutSeconds && (ret == AVERROR(ETIMEDOUT) || ret == AVERROR(EIO));
    source.JudgeEnd();
    // The frame of the cut packet's stream last read, held back since the
    // bytes ended; at the end it is the last of its stream.
    FrameConverter* heldBy = nullptr;
    for (auto& s : m_streams) {
        if (s->source == &source && source.tsCut && source.tsCut->pid &&
            s->frames.Stream()->id == *source.tsCut->pid) {
            heldBy = &s->frames;
        }
    }
    const bool cutFrame = ret < 0 && heldBy != nullptr && source.held != nullptr &&
                          source.held->size > 0 && source.HeldFrameIsCut();
    if (ret < 0 && ret != AVERROR_EXIT) {
        const LoggedErrors logged = DemuxerErrors(source.ctx);
        if (timedOut) {
            m_damage.push_back({false,
                                source.path + ": " + NothingArrived(*source.timeoutSeconds) +
                                    "; the input ends there",
                                true});
        } else if (ret != AVERROR_EOF) {
            m_damage.push_back({false, source.path + ": reading failed after " +
                                           std::to_string(avio_tell(source.io)) + " bytes: " +
                                           AvError(ret) + "; what was read before is packed"});
        } else if (source.tsCut && !cutFrame) {
            m_damage.push_back({false, source.path + ": the input ends " + source.CutPacketText() +
                                           "; every whole frame is packed"});
        } else if (logged.count > source.errorsAtOpen && !cutFrame) {
            m_damage.push_back({false, source.path + ": the input is truncated or damaged (" +
                                           logged.last + "); every frame read is packed"});
        }
    }
    if (ret < 0) {
        source.ended = true;
        if (cutFrame) {
            heldBy->Skip(source.held, "the input ends inside it, " + source.CutPacketText());
        } else if (heldBy != nullptr && source.held != nullptr && source.held->size > 0 &&
                   !heldBy->Take(source.held, error)) {
            return false;
        }
        for (auto& s : m_streams) {
            if (s->source == &source && !s->frames.Finish(source.packet, error)) {
                return false;
            }
        }
        return true;
    }
    if (source.ctx->nb_streams > source.streamsSeen) {
        NoteOtherVideo(source, source.streamsSeen);
        source.streamsSeen = source.ctx->nb_streams;
    }
    for (auto& s : m_streams) {
        if (s->source != &source || s->frames.Stream()->index != packet->stream_index) {
            continue;
        }
        source.JudgeCorrupt(packet, s->frames.Stream()->id);
        if (heldBy != &s->frames) {
            return s->frames.Take(packet, error);
        }
        if (source.held == nullptr && (source.held = av_packet_alloc()) == nullptr) {
            error = {kExitFailure, source.path + ": out of memory"};
            return false;
        }
        if (source.held->size > 0 && !s->frames.Take(source.held, error)) {
            return false;
        }
        av_packet_move_ref(source.held, packet);
        return true;
    }
    av_packet_unref(packet);
    return true;
}

// A stream's skipped frames first: they were met before the input's end,
// which is where the damage of an input as a whole shows, and -xerror stops
// at the first.
bool MediaInputs::NextDamage(Damage& damage) {
    std::deque<Damage>* from = nullptr;
    for (auto& s : m_streams) {
        if (from == nullptr && !s->frames.damage.empty()) {
            from = &s->frames.damage;
        }
    }
    if (from == nullptr && !m_damage.empty()) {
        from = &m_damage;
    }
    if (from == nullptr) {
        return false;
    }
    damage = std::move(from->front());
    from->pop_front();
    return true;
}

MediaInputs::Result MediaInputs::Next(MediaFrame& frame, InputError& error) {
    size_t queuedFrames = 0, queuedBytes = 0;
    auto count = [&] {
        queuedFrames = 0;
        queuedBytes = 0;
        for (auto& t : m_streams) {
            queuedFrames += t->frames.queue.size();
            queuedBytes += t->frames.queuedBytes;
        }
    };
    count();
    for (auto& s : m_streams) {
        // Read until this stream has a frame, unless the other streams of
        // the same input pile up meanwhile.
        while (s->frames.queue.empty() && !s->source->ended && queuedFrames < kMaxQueuedFrames &&
               queuedBytes < kMaxQueuedBytes) {
            if (!Pump(*s->source, error)) {
                return Result::Error;
            }
            count();
        }
    }
    FrameConverter* best = nullptr;
    for (auto& s : m_streams) {
        FrameConverter& f = s->frames;
        if (f.queue.empty()) {
            continue;
        }
        const MediaFrame& head = f.queue.front();
        if (best == nullptr || head.orderUs < best->queue.front().orderUs ||
            (head.orderUs == best->queue.front().orderUs && f.Video() && !best->Video())) {
            best = &f;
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
    if (!frame.damage.empty()) {
        // Reported before the frame is packed, so that -xerror stops there.
        m_damage.push_back({false, std::move(frame.damage), false, true});
    }
    return Result::Frame;
}

}  // namespace qztools
