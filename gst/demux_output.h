// One source pad of qzdemux and the clock of its stream. The packets carry
// no time stamps of their own, only a whole-second frame time on some of
// them and a frame rate, so each stream counts: frames at the frame rate,
// audio by its samples, from 0 at the first frame time of the stream; a
// stream that falls more than 1.5 s behind the frame times it meets (frames
// lost) jumps ahead to them, and audio that carries no time keeps within 1 s
// of the video.
#pragma once

#include <gst/gst.h>

#include <optional>

namespace qzgst {

constexpr GstClockTime kBehindVideo = GST_SECOND * 3 / 2;  // of the frame times met
constexpr GstClockTime kBehindAudio = GST_SECOND;          // of the video, when untimed

struct Output {
    GstPad* pad = nullptr;
    GstCaps* caps = nullptr;  // the caps last sent
    bool discont = true;
    bool needSegment = false;
    bool started = false;
    GstClockTime next = 0;  // the time of the next frame
    GstClockTime last = 0;  // the time of the last one

    // The time of a frame lasting duration. `stamp` is the frame time the
    // packet carries, if any; `reference` is where a stream starts that
    // carries none, and what untimed audio keeps up with (the video).
    GstClockTime Advance(std::optional<GstClockTime> stamp, std::optional<GstClockTime> reference,
                         GstClockTime duration, GstClockTime tolerance) {
        GstClockTime t;
        if (!started) {
            t = stamp ? *stamp : reference ? *reference : 0;
            started = true;
        } else {
            t = next;
            const std::optional<GstClockTime> goal = stamp ? stamp : reference;
            if (goal && t + tolerance < *goal) {
                t = *goal;  // frames were lost: catch up
                discont = true;
            }
        }
        last = t;
        next = t + duration;
        return t;
    }

    void ResetClock() {
        started = false;
        next = last = 0;
        discont = true;
        needSegment = pad != nullptr;
    }
};

}  // namespace qzgst
