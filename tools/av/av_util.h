// What qzpack and qzdump share in their use of FFmpeg's libraries: error
// texts, their versions and log, and output contexts that write through
// custom I/O (and, through adts.h, the ADTS header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/adts.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qztools {

// FFmpeg's text for an error code.
std::string AvError(int code);

// "libavformat A.B.C, libavcodec ..., libavutil ...": the versions running.
std::string AvVersions();

// FFmpeg's own log lines are for -v/--verbose; otherwise the tools say what
// matters in their own words (a log callback still sees every line).
void ShowLibraryLog(bool verbose);

// ---- custom output I/O ----

// The data argument of an AVIOContext's write callback, whose constness
// changed with libavformat 61.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AvioWriteData = const uint8_t*;
#else
using AvioWriteData = uint8_t*;
#endif
using AvioWrite = int (*)(void* opaque, AvioWriteData data, int size);
using AvioSeek = int64_t (*)(void* opaque, int64_t offset, int whence);

// A writing AVIOContext with a buffer of its own, calling write (and seek,
// unless null) with opaque; null when memory ran out.
AVIOContext* NewWriteIo(int bufferSize, void* opaque, AvioWrite write, AvioSeek seek);

// Frees an output context whose I/O came from NewWriteIo: the I/O context,
// its buffer and the format context; sets ctx to null. Null is ignored.
void FreeCustomIoContext(AVFormatContext*& ctx);

}  // namespace qztools
