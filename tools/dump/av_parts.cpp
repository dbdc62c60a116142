// The module qzdump loads for its FFmpeg-dependent parts (av_parts.h): the
// remuxer and the network input, behind the interface's function table.
#include "dump/av_parts.h"

#include "av/av_util.h"
#include "av/network_io.h"

namespace qztools {
namespace {

class AvNetworkSource : public NetworkSource {
  public:
    AvNetworkSource(const std::string& url, bool (*interrupted)()) : m_input(url, interrupted) {}
    bool Open(uint32_t timeoutSeconds, std::string& error) override {
        return m_input.Open(timeoutSeconds, error);
    }
    bool Next(const uint8_t*& data, size_t& size, std::string& error) override {
        return m_input.Next(data, size, error);
    }
    bool TimedOut() const override { return m_input.TimedOut(); }

  private:
    NetworkInput m_input;
};

std::unique_ptr<NetworkSource> OpenNetworkSource(const std::string& url, bool (*interrupted)()) {
    return std::make_unique<AvNetworkSource>(url, interrupted);
}

const AvParts kParts = {kAvPartsVersion, UseProcessSignals, AvVersions,
                        ShowLibraryLog,  OpenRemuxer,       OpenNetworkSource};

}  // namespace
}  // namespace qztools

extern "C" __attribute__((visibility("default"))) const qztools::AvParts* qzdump_av_parts() {
    return &qztools::kParts;
}
