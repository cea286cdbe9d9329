// Reads arbitrary bytes as a simulated network description; when they parse,
// walks every call of the network interface over it, following every paged
// answer to its end and freeing every buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "netapi/simulated/simulated_network.h"

namespace {

using namespace lumisto::platform;
using namespace lumisto::netapi;

class FixedNetwork : public ModelNetApi {
 public:
  explicit FixedNetwork(std::shared_ptr<const SimulatedNetwork> n) : network_(std::move(n)) {}

 protected:
  std::shared_ptr<const SimulatedNetwork> Current() override { return network_; }

 private:
  std::shared_ptr<const SimulatedNetwork> network_;
};

// Every paged walk must end: a page holds at least one entry, so no walk
// takes more calls than entries plus one.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void WalkSessions(NetApi& net, const std::u16string& server, size_t total) {
  uint32_t resume = 0;
  size_t calls = 0, seen = 0;
  NetStatus r;
  do {
    SessionInfo502* buffer = nullptr;
    uint32_t read = 0, left = 0;
    r = net.NetSessionEnum(server.c_str(), nullptr, nullptr, 502, &buffer, kMaxPreferredLength,
                           &read, &left, &resume);
    for (uint32_t i = 0; i < read; ++i) Check(buffer[i].userName && buffer[i].clientName);
    seen += read;
    net.NetApiBufferFree(buffer);
    Check(++calls <= total + 1);
  } while (r == kErrorMoreData);
  if (r == kNerrSuccess) Check(seen == total);
}

void WalkServers(NetApi& net, uint32_t type, const char16_t* domain) {
  uint32_t resume = 0;
  size_t calls = 0;
  NetStatus r;
  do {
    ServerInfo101* buffer = nullptr;
    uint32_t read = 0, total = 0;
    r = net.NetServerEnum(nullptr, 101, &buffer, kMaxPreferredLength, &read, &total, type, domain,
                          &resume);
    net.NetApiBufferFree(buffer);
    Check(++calls < 100000);
  } while (r == kErrorMoreData);
}

void WalkDisplay(NetApi& net, const std::u16string& server, uint32_t level) {
  uint32_t index = 0;
  size_t calls = 0;
  NetStatus r;
  do {
    void* buffer = nullptr;
    uint32_t read = 0;
    r = net.NetQueryDisplayInformation(server.c_str(), level, index, 1000, kMaxPreferredLength,
                                       &read, &buffer);
    if (read > 0) {
      index = level == 1 ? static_cast<NetDisplayUser*>(buffer)[read - 1].nextIndex
                         : static_cast<NetDisplayGroup*>(buffer)[read - 1].nextIndex;
    }
    net.NetApiBufferFree(buffer);
    Check(++calls < 100000);
  } while (r == kErrorMoreData);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto network = std::make_shared<SimulatedNetwork>();
  std::string error;
  if (!ParseSimulatedNetwork(std::string(reinterpret_cast<const char*>(data), size), network.get(),
                             &error)) {
    Check(!error.empty());
    return 0;
  }
  FixedNetwork net(network);
  for (const auto& c : network->controllers) {
    const SimulatedController* first = network->FindController(c.name);
    Check(first != nullptr && first->name == c.name);
    WalkSessions(net, c.name, first->sessions.size());
    WalkDisplay(net, u"\\\\" + c.name, 1);
    WalkDisplay(net, u"\\\\" + c.name, 3);
    for (const auto& m : c.memberOf) {
      GroupUsersInfo0* buffer = nullptr;
      uint32_t read = 0, total = 0;
      net.NetUserGetGroups(c.name.c_str(), m.first.c_str(), 0, &buffer, kMaxPreferredLength, &read,
                           &total);
      net.NetApiBufferFree(buffer);
    }
    WalkServers(net, kSvTypeDomainCtrl | kSvTypeDomainBakCtrl, c.domain.c_str());
  }
  WalkServers(net, kSvTypeDomainEnum, nullptr);
  for (const auto& d : network->domainsKnownBy)
    WalkServers(net, kSvTypeDomainEnum, d.first.c_str());

  LsaHandle policy = 0;
  if (net.LsaOpenPolicy(nullptr, nullptr, kPolicyViewLocalInformation, &policy) == kStatusSuccess) {
    uint32_t context = 0;
    size_t calls = 0;
    LsaStatus s;
    do {
      LsaTrustInformation* buffer = nullptr;
      uint32_t count = 0;
      s = net.LsaEnumerateTrustedDomains(policy, &context, &buffer, 32000, &count);
      net.LsaFreeMemory(buffer);
      Check(++calls <= network->trustedDomains.size() + 2);
    } while (s == kStatusSuccess || s == kStatusMoreEntries);
    Check(net.LsaClose(policy) == kStatusSuccess);
  }
  return 0;
}
