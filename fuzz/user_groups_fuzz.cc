// A user's groups (request type 5) for any request text: the directory
// answers or fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "base/event_sink.h"
#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "domains/domain_discovery.h"
#include "netapi/simulated/simulated_network.h"
#include "tests/fakes/real_system.h"

namespace {

using namespace lumisto;

class FixedNetwork : public netapi::ModelNetApi {
 public:
  FixedNetwork() {
    auto n = std::make_shared<netapi::SimulatedNetwork>();
    n->pageSize = 2;
    netapi::SimulatedController corp;
    corp.name = "DC1";
    corp.domain = "CORP";
    corp.memberOf["alice"] = {"G1", "G2", "G3"};
    corp.memberOf["a\\b"] = {"Odd"};
    netapi::SimulatedController lab;
    lab.name = "LABDC";
    lab.domain = "LAB";
    lab.userGroupsStatus = 5;
    netapi::SimulatedController test;
    test.name = "TESTDC";
    test.domain = "TEST";
    test.memberOf["carol"] = {};
    n->controllers = {corp, lab, test};
    n->Index();
    network_ = n;
  }

 protected:
  std::shared_ptr<const netapi::SimulatedNetwork> Current() override { return network_; }

 private:
  std::shared_ptr<const netapi::SimulatedNetwork> network_;
};

class NoThreads : public platform::ThreadStarter {
 public:
  bool Start(std::function<void()>) override { return false; }
};

class NoEvents : public EventSink {
 public:
  void LogEvent(lumisto::EventType, const std::string&) override {}
};

struct World {
  World() {
    CAgentConfig::Values v;
    v.dcqInterval = 0;
    config.SetForTest(v);
    discovery.AddController("CORP", "DC1", true);
    discovery.AddController("LAB", "LABDC", true);
    discovery.AddController("TEST", "TESTDC", true);
  }
  CAgentConfig config;
  platform::Clock& clock = *testing::RealSystem().clock;
  NoThreads threads;
  FixedNetwork net;
  NoEvents events;
  CIgnoreList ignore;
  DomainServices services{config,  clock,  threads, net,     *testing::RealSystem().files,
                          nullptr, events, ignore,  nullptr, std::cerr};
  DomainDiscovery discovery{services, ""};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  // The request loop hands over a NUL-terminated text.
  std::string account(reinterpret_cast<const char*>(data), size);
  OwnedBytes text;
  size_t length = 0;
  if (world.discovery.GetUserGroups(account.c_str(), &text, &length)) {
    if (length == 0 || text[length - 1] != 0) std::abort();
  }
  return 0;
}
