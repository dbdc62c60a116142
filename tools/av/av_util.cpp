// What both tools share with FFmpeg (av_util.h).
#include "av/av_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace qztools {
namespace {

// FFmpeg packs a version into one integer, major from bit 16 up, minor in bits 8 to 15 and micro
// in the low 8: 0x3D0764 gives "61.7.100".
std::string VersionText(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." +
           std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

}  // namespace

std::string AvVersions() {
    return "libavformat " + VersionText(avformat_version()) + ", libavcodec " +
           VersionText(avcodec_version()) + ", libavutil " + VersionText(avutil_version());
}

void ShowLibraryLog(bool verbose) {
    av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_QUIET);
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);  // (a generic text for an unknown code)
    return text;
}

AVIOContext* NewWriteIo(int bufferSize, void* opaque, AvioWrite write, AvioSeek seek) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(bufferSize)));
    if (buffer == nullptr) {
        return nullptr;
    }
    // The 1 makes the context a writing one, so the read callback stays null.
    AVIOContext* io = avio_alloc_context(buffer, bufferSize, 1, opaque, nullptr, write, seek);
    if (io == nullptr) {
        // The context takes over the buffer only when its allocation succeeds; on failure it is
        // still ours to free.
        av_free(buffer);
    }
    return io;
}

void FreeCustomIoContext(AVFormatContext*& ctx) {
    if (ctx == nullptr) {
        return;
    }
    if (ctx->pb != nullptr) {
        // avio_context_free leaves the buffer alone, so it goes first, while pb still leads to it.
        // It is taken from pb because libavformat may have replaced the one NewWriteIo allocated.
        // Nothing is flushed here: bytes still buffered are lost unless the caller flushed them.
        av_freep(&ctx->pb->buffer);
        avio_context_free(&ctx->pb);
    }
    avformat_free_context(ctx);
    ctx = nullptr;
}

}  // namespace qztools
