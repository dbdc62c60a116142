// The caps the elements' pad templates share: the video and AAC audio both
// carry alike, and the stream of packets itself. (Macros, as the templates
// take string literals.)
#pragma once

#define QZGST_VIDEO_CAPS                                                      \
    "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; " \
    "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au"

#define QZGST_AAC_CAPS "audio/mpeg, mpegversion=(int)4, stream-format=(string)adts"

#define QZGST_STREAM_CAPS "application/x-qzstream"
