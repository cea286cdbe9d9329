// The network management contract on the backends that answer without a
// network: the simulated network (from its file) and the fake the domain
// tests stand on.
#include "tests/contracts/net_api_contract.h"

#include <string>

#include "netapi/simulated/simulated_network.h"
#include "tests/fakes/fake_net_api.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::testing {
namespace {

struct SimulatedHarness {
  platform::NetApi& Serve(const std::string& description) {
    dir.Write("network.json", description);
    return net;
  }
  TempDir dir;
  RecordingEventSink events;
  netapi::SimulatedNetApi net{dir.PathOf("network.json"), *RealSystem().files, events};
};
INSTANTIATE_TYPED_TEST_SUITE_P(Simulated, NetApiContract, SimulatedHarness);

struct FakeHarness {
  platform::NetApi& Serve(const std::string& description) {
    netapi::SimulatedNetwork network;
    std::string error;
    EXPECT_TRUE(netapi::ParseSimulatedNetwork(description, &network, &error)) << error;
    net.Set(std::move(network));
    return net;
  }
  FakeNetApi net;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, NetApiContract, FakeHarness);

}  // namespace
}  // namespace lumisto::testing
