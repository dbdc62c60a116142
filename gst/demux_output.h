// One source pad of qzdemux and the clock of its stream. The packets carry
// no time stamps of their own, only a whole-second frame time on some of
// them (and a TOLV millisecond clock) and a frame rate. Video frames and
// timed audio are placed by qzread's frame time rule (QZR_FrameTime), which
// gives a frame the same time whether it is reached from the start or by a
// seek, from 0 at the first time of the stream; audio that carries no time
// counts its samples and keeps within 1 s of the video.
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

    // The time of a frame lasting duration that the frame time rule puts at
    // `time` (none: before any time, or before the stream's start). Times
    // do not go back: a frame the rule puts before the last one (a clock
    // set back, a second that holds more frames than the rate says) follows
    // the last at the frame rate, and so does one at the same time unless
    // `same` allows it (video: the rule's time then holds, as a seek gives
    // it). `start` is where a stream starts that meets no time first.
    GstClockTime Place(std::optional<GstClockTime> time, GstClockTime start, GstClockTime duration,
                       GstClockTime tolerance, bool same) {
        GstClockTime t;
        if (!started) {
            t = time ? *time : start;
            started = true;
        } else if (!time || *time < last || (*time == last && !same)) {
            t = next;
        } else {
            t = *time;
            if (t > next + tolerance) {
                discont = true;  // frames were lost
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
