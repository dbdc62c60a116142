// Interleaving: MediaInputs hands out the frames of all its inputs in time
// order (decode time, video first on a tie), reading each input only as far
// as it must, so that few frames wait.
#include <string>

#include "common/av_util.h"
#include "common/cli.h"
#include "pack/input_source.h"
#include "pack/truncation_detector.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qztools {
namespace {

// How many frames may wait for the other stream of the same input before
// frames go out in the input's own order: a badly interleaved file must not
// make qzpack hold it all.
constexpr size_t kMaxQueuedFrames = 512;
constexpr size_t kMaxQueuedBytes = 8u << 20;

}  // namespace

// Reads one packet of the source and makes its frames; at the source's end,
// fails a truncated input (pack/truncation_detector.h) or makes the frames
// its streams still hold.
bool MediaInputs::Pump(Source& source, InputError& error) {
    AVPacket* packet = source.packet;
    const int ret = av_read_frame(source.ctx, packet);
    if (ret == AVERROR(EAGAIN)) {
        return true;
    }
    if (ret == AVERROR_EOF || ret == AVERROR_EXIT) {
        source.ended = true;
        const LoggedErrors logged = DemuxerErrors(source.ctx);
        if (ret == AVERROR_EOF && logged.count > source.errorsAtOpen) {
            error = {kExitFailure, source.path + ": the input is truncated or damaged (" +
                                       logged.last +
                                       "); to pack what is left, remux it first, for example "
                                       "ffmpeg -i IN -c copy OUT.mkv"};
            return false;
        }
        for (auto& s : m_streams) {
            if (s->source == &source && !s->frames.Finish(source.packet, error)) {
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
        if (s->source == &source && s->frames.Stream()->index == packet->stream_index) {
            return s->frames.Take(packet, error);
        }
    }
    av_packet_unref(packet);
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
    return Result::Frame;
}

}  // namespace qztools
