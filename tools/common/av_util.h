// What qzpack and qzdump share in their use of FFmpeg's libraries: error
// texts, their versions and log, the ADTS header, and output contexts that
// write through custom I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// ---- ADTS, the header every AAC frame carries in raw AAC and MPEG-TS ----

// The length of the ADTS frame at p (its 13-bit frame length, header
// included), or 0 when no ADTS header starts there (the 12-bit sync word,
// layer 0) or the frame would be shorter than its header or longer than n.
size_t AdtsFrameSize(const uint8_t* p, size_t n);
// The sample rate and channel count an ADTS header at p names (0 for a rate
// index without a rate).
uint32_t AdtsSampleRate(const uint8_t* p);
int AdtsChannels(const uint8_t* p);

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
