// The caps the plugin's parts share: the media type of the packet stream
// (the typefinder's, qzmux's output, qzdemux's input), and the video and AAC
// audio caps both elements' templates carry alike. (Macros, as the templates
// take string literals.)
#pragma once

#define QZGST_VIDEO_CAPS                                                      \
    "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; " \
    "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au"

#define QZGST_AAC_CAPS "audio/mpeg, mpegversion=(int)4, stream-format=(string)adts"

#define QZGST_STREAM_MEDIA_TYPE "application/x-qzstream"  // with format=tolv, new or sh
