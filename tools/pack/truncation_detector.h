// Telling a truncated or damaged container from a complete one, as far as
// FFmpeg lets qzpack see it: best effort.
//
// Demuxers report a truncated or damaged container (a Matroska element that
// runs past the end, say) only in their log, and then end as if the input
// were complete. qzpack watches the log: errors a demuxer logs after its
// input was opened (and the few warnings that mean damage, such as an
// MPEG-TS PES packet shorter than its header says) make the input fail at
// its end. A frame the demuxer marks corrupt is packed with a warning
// (pack/frame_conversion.h), except at the joint of two MPEG-TS streams.
// What a demuxer does not log, or logs below that, goes unnoticed;
// an input whose damage the demuxer takes silently still reads as complete,
// unless what it ends with tells (pack/cut_input.h).
#pragma once

#include <map>
#include <string>

struct AVFormatContext;

namespace qztools {

// Installs the log watcher (once per process; later calls do nothing more).
// Decoder messages are dropped: qzpack decodes nothing, and the decoders
// libavformat runs on a stream's first pictures complain about them.
void WatchDemuxerLog();

struct LoggedErrors {
    int count = 0;
    std::string last;  // without its trailing newline and full stop
    // MPEG-TS: continuity counter skips by PID that mean lost packets. One
    // that restarts at 0 is left out: it is where two streams were joined
    // (cat a.ts b.ts), which loses nothing, though the demuxer marks the
    // frame it ends corrupt all the same.
    std::map<int, int> lossesByPid;
};

// The errors the demuxer of ctx has logged so far.
LoggedErrors DemuxerErrors(const AVFormatContext* ctx);

}  // namespace qztools
