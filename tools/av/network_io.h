// Network streams for the tools, through libavformat's I/O: any output or
// input protocol it has (udp://, tcp://, ...), beside the files that
// common/file_util.h writes. An output is written through (nothing to commit
// or remove); a packet-oriented one (UDP) sends a datagram of its pkt_size
// whenever that fills, or at EndPacket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"  // IsNetworkUrl, NothingArrived
#include "cli/interrupt.h"

struct AVDictionary;
struct AVIOContext;

namespace qztools {

// Sets the options that make reads from url give up after seconds without
// data: the generic rw_timeout, and UDP's and TCP's own timeout (which UDP
// reads heed instead).
void SetReadTimeout(const std::string& url, uint32_t seconds, AVDictionary** options);

class NetworkOutput {
  public:
    explicit NetworkOutput(std::string url) : m_url(std::move(url)) {}
    ~NetworkOutput();
    NetworkOutput(const NetworkOutput&) = delete;
    NetworkOutput& operator=(const NetworkOutput&) = delete;

    bool Open(std::string& error);
    bool Write(const uint8_t* data, size_t size, std::string& error);
    // Sends what is buffered now: the end of a datagram on UDP.
    bool EndPacket(std::string& error);
    // Sends the rest and closes.
    bool Close(std::string& error);

  private:
    std::string m_url;
    AVIOContext* m_io = nullptr;
};

class NetworkInput {
  public:
    // interrupted says when a signal asked the run to end, which ends any
    // wait: this process's own (cli/interrupt.h) unless a module's host gives its.
    explicit NetworkInput(std::string url, bool (*interrupted)() = Interrupted)
        : m_url(std::move(url)), m_interrupted(interrupted) {}
    ~NetworkInput();
    NetworkInput(const NetworkInput&) = delete;
    NetworkInput& operator=(const NetworkInput&) = delete;

    // timeoutSeconds: 0 waits for ever; else a read that waits this long ends
    // the input.
    bool Open(uint32_t timeoutSeconds, std::string& error);
    // What arrived next (size 0 at the end, or after the timeout); false on
    // a read error, with its text in error.
    bool Next(const uint8_t*& data, size_t& size, std::string& error);
    // Whether the input ended by the timeout.
    bool TimedOut() const { return m_timedOut; }

  private:
    std::string m_url;
    bool (*m_interrupted)();
    AVIOContext* m_io = nullptr;
    std::vector<uint8_t> m_buffer;
    bool m_timeout = false;
    bool m_timedOut = false;
};

}  // namespace qztools
