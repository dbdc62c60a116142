// qzpack's output: where the packets go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "av/network_io.h"
#include "cli/file_util.h"

namespace qztools {

// Where the packets go: a file (common/file_util.h) or a network stream
// through libavformat (common/network_io.h), where Sh goes one packet a
// datagram and TOLV and New fill datagrams of the protocol's pkt_size.
class PackOutput {
  public:
    PackOutput(const std::string& name, bool packetPerDatagram)
        : m_network(IsNetworkUrl(name)),
          m_file(name),
          m_net(name),
          m_packetPerDatagram(packetPerDatagram) {}

    bool Open(std::string& error) { return m_network ? m_net.Open(error) : m_file.Open(error); }

    bool Write(const uint8_t* data, size_t size, size_t packetSize, std::string& error) {
        if (!m_network) {
            return m_file.Write(data, size, error);
        }
        const size_t step = m_packetPerDatagram && packetSize != 0 ? packetSize : size;
        for (size_t at = 0; at < size; at += step) {
            const size_t n = std::min(step, size - at);
            if (!m_net.Write(data + at, n, error) ||
                (m_packetPerDatagram && !m_net.EndPacket(error))) {
                return false;
            }
        }
        return true;
    }

    bool Commit(std::string& error) {
        return m_network ? m_net.Close(error) : m_file.Commit(error);
    }
    bool WritesThrough() const { return m_network || m_file.WritesThrough(); }

  private:
    bool m_network;
    OutputFile m_file;
    NetworkOutput m_net;
    bool m_packetPerDatagram;
};

}  // namespace qztools
