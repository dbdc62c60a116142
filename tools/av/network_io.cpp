// Network streams through libavformat's I/O (network_io.h).
#include "av/network_io.h"

#include <algorithm>

#include "av/av_util.h"
#include "cli/interrupt.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

namespace qztools {

void SetReadTimeout(const std::string& url, uint32_t seconds, AVDictionary** options) {
    const int64_t us = int64_t{seconds} * 1000000;
    av_dict_set_int(options, "rw_timeout", us, 0);
    if (url.rfind("udp://", 0) == 0 || url.rfind("tcp://", 0) == 0) {
        av_dict_set_int(options, "timeout", us, 0);
    }
    if (url.rfind("tcp://", 0) == 0) {
        // A listener otherwise waits for its sender for ever (milliseconds).
        av_dict_set_int(options, "listen_timeout", us / 1000, 0);
    }
}

NetworkOutput::~NetworkOutput() {
    avio_closep(&m_io);
}

bool NetworkOutput::Open(std::string& error) {
    const int ret = avio_open2(&m_io, m_url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (ret < 0) {
        error = m_url + ": cannot open: " + AvError(ret);
        return false;
    }
    return true;
}

bool NetworkOutput::Write(const uint8_t* data, size_t size, std::string& error) {
    for (size_t at = 0; at < size;) {
        const int n = static_cast<int>(std::min<size_t>(size - at, 1 << 20));
        avio_write(m_io, data + at, n);
        at += static_cast<size_t>(n);
    }
    if (m_io->error < 0) {
        error = m_url + ": write error: " + AvError(m_io->error);
        return false;
    }
    return true;
}

bool NetworkOutput::EndPacket(std::string& error) {
    avio_flush(m_io);
    if (m_io->error < 0) {
        error = m_url + ": write error: " + AvError(m_io->error);
        return false;
    }
    return true;
}

bool NetworkOutput::Close(std::string& error) {
    if (!EndPacket(error)) {
        return false;
    }
    const int ret = avio_closep(&m_io);
    if (ret < 0) {
        error = m_url + ": " + AvError(ret);
        return false;
    }
    return true;
}

NetworkInput::~NetworkInput() {
    avio_closep(&m_io);
}

bool NetworkInput::Open(uint32_t timeoutSeconds, std::string& error) {
    AVDictionary* options = nullptr;
    m_timeout = timeoutSeconds != 0;
    if (m_timeout) {
        SetReadTimeout(m_url, timeoutSeconds, &options);
    }
    // Every wait (for a sender, for data) ends when a signal asks the run to.
    const AVIOInterruptCB interrupt = {
        [](void* self) { return static_cast<NetworkInput*>(self)->m_interrupted() ? 1 : 0; }, this};
    const int ret = avio_open2(&m_io, m_url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (ret == AVERROR(ETIMEDOUT) && m_timeout) {
        // A listener that no sender reached: the input ended by the timeout.
        m_timedOut = true;
        error = m_url + ": " + NothingArrived(timeoutSeconds);
        return false;
    }
    if (ret < 0) {
        error = m_url + ": cannot open: " + AvError(ret);
        return false;
    }
    m_buffer.resize(1 << 16);  // larger than any datagram
    return true;
}

bool NetworkInput::Next(const uint8_t*& data, size_t& size, std::string& error) {
    data = m_buffer.data();
    size = 0;
    const int n = avio_read_partial(m_io, m_buffer.data(), static_cast<int>(m_buffer.size()));
    if (n > 0) {
        size = static_cast<size_t>(n);
        return true;
    }
    if (n == 0 || n == AVERROR_EOF || n == AVERROR_EXIT) {
        return true;  // the end, or a signal: what arrived is kept
    }
    if (m_timeout && (n == AVERROR(ETIMEDOUT) || n == AVERROR(EIO))) {
        m_timedOut = true;  // rw_timeout ends a read with one of these
        return true;
    }
    error = m_url + ": " + AvError(n);
    return false;
}

}  // namespace qztools
