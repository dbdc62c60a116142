// The watched input (watched_io.h).
#include "pack/watched_io.h"

#include <cstdio>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace qztools {
namespace {

// Enough for the last packets of any container that cut_input.h judges (20
// MPEG-TS packets of the longest size).
constexpr size_t kTailBytes = 4096;
constexpr int kBufferBytes = 32768;

}  // namespace

WatchedIo::~WatchedIo() {
    if (m_outer != nullptr) {
        av_freep(&m_outer->buffer);
        avio_context_free(&m_outer);
    }
    avio_closep(&m_inner);
}

bool WatchedIo::Wrap(AVIOContext* inner) {
    m_inner = inner;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) {
        return false;
    }
    m_outer = avio_alloc_context(buffer, kBufferBytes, 0, this, &WatchedIo::Read, nullptr,
                                 &WatchedIo::Seek);
    if (m_outer == nullptr) {
        av_free(buffer);
        return false;
    }
    // Seekable as the input is: the demuxers choose their way of reading by it.
    m_outer->seekable = inner->seekable;
    m_tail.reserve(2 * kTailBytes);
    return true;
}

int WatchedIo::Read(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<WatchedIo*>(opaque);
    int got = 0;
    while (got == 0 && size > 0) {  // an empty datagram carries nothing: read on
        got = avio_read_partial(self->m_inner, data, size);
    }
    if (got < 0) {
        // A signal stops reading; it does not end the input.
        self->m_ended = got != AVERROR(EAGAIN) && got != AVERROR_EXIT;
        return got;
    }
    std::vector<uint8_t>& tail = self->m_tail;
    const auto count = static_cast<size_t>(got);
    if (count >= kTailBytes) {
        tail.assign(data + (count - kTailBytes), data + count);
    } else {
        tail.insert(tail.end(), data, data + count);
        if (tail.size() > 2 * kTailBytes) {
            tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(kTailBytes));
        }
    }
    self->m_at += got;
    return got;
}

int64_t WatchedIo::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<WatchedIo*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        return avio_size(self->m_inner);
    }
    if (whence == SEEK_END) {
        const int64_t size = avio_size(self->m_inner);
        if (size < 0) {
            return size;
        }
        offset += size;
        whence = SEEK_SET;
    }
    const int64_t at = avio_seek(self->m_inner, offset, whence);
    if (at >= 0) {
        self->m_at = at;
        self->m_tail.clear();
        self->m_ended = false;
    }
    return at;
}

}  // namespace qztools
