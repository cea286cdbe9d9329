// Reads arbitrary bytes as a simulated network description; when they parse,
// walks every call of the network interface over it, following every paged
// answer to its end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

void WalkSessions(NetApi& net, const std::string& server, size_t total) {
  uint32_t resume = 0;
  size_t calls = 0, seen = 0;
  std::vector<Session> page;
  NetStatus r;
  do {
    r = net.NetSessionEnum(server, &resume, &page);
    seen += page.size();
    Check(++calls <= total + 1);
  } while (r == kErrorMoreData);
  if (r == kNerrSuccess) Check(seen == total);
}

void WalkServers(NetApi& net, uint32_t type, const std::string& domain) {
  uint32_t resume = 0;
  size_t calls = 0;
  std::vector<Server> page;
  NetStatus r;
  do {
    r = net.NetServerEnum(type, domain, &resume, &page);
    Check(++calls < 100000);
  } while (r == kErrorMoreData);
}

void WalkDisplay(NetApi& net, const std::string& server, DisplayKind kind) {
  uint32_t index = 0;
  size_t calls = 0;
  std::vector<DisplayEntry> page;
  NetStatus r;
  do {
    r = net.NetQueryDisplayInformation(server, kind, index, 1000, &page);
    if (!page.empty()) index = page.back().nextIndex;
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
    WalkDisplay(net, "\\\\" + c.name, DisplayKind::kUsers);
    WalkDisplay(net, "\\\\" + c.name, DisplayKind::kGroups);
    for (const auto& m : c.memberOf) {
      std::vector<std::string> groups;
      net.NetUserGetGroups(c.name, m.first, &groups);
    }
    WalkServers(net, kSvTypeDomainCtrl | kSvTypeDomainBakCtrl, c.domain);
  }
  WalkServers(net, kSvTypeDomainEnum, "");
  for (const auto& d : network->domainsKnownBy) WalkServers(net, kSvTypeDomainEnum, d.first);

  LsaHandle policy = 0;
  if (net.LsaOpenPolicy("", &policy) == kStatusSuccess) {
    uint32_t context = 0;
    size_t calls = 0;
    std::vector<std::string> names;
    LsaStatus s;
    do {
      s = net.LsaEnumerateTrustedDomains(policy, &context, &names);
      Check(++calls <= network->trustedDomains.size() + 2);
    } while (s == kStatusSuccess || s == kStatusMoreEntries);
    Check(net.LsaClose(policy) == kStatusSuccess);
  }
  return 0;
}
