// The contracts of the platform interfaces, run on the fakes the other
// tests stand on, so that a fake never promises what the system does not.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/contracts/clock_threads_contract.h"
#include "tests/contracts/file_system_contract.h"
#include "tests/contracts/name_service_contract.h"
#include "tests/contracts/registry_contract.h"
#include "tests/contracts/sockets_contract.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_file_system.h"
#include "tests/fakes/fake_name_service.h"
#include "tests/fakes/fake_registry.h"
#include "tests/fakes/fake_sockets.h"
#include "tests/fakes/fake_thread_starter.h"

namespace lumisto::testing {
namespace {

struct FakeFiles {
  platform::FileSystem& files() { return fake; }
  std::string Path(const std::string& name) { return "/fake/" + name; }
  FakeFileSystem fake;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, FileSystemContract, FakeFiles);

// The fake serves one scripted connection per harness.
struct FakeConnections {
  platform::Sockets& sockets() { return fake; }
  platform::SocketHandle PeerSendsThenCloses(const std::string& bytes) {
    fake.Incoming(bytes);
    return fake.CreateTcp();
  }
  platform::SocketHandle SilentPeer() {
    fake.IncomingSilence();
    return fake.CreateTcp();
  }
  std::string PeerReceived(platform::SocketHandle, size_t) {
    std::vector<uint8_t> sent = fake.Sent();
    return std::string(sent.begin(), sent.end());
  }
  FakeSockets fake;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, SocketsContract, FakeConnections);

struct FakeRegistryHarness {
  platform::Registry& registry() { return fake; }
  void SetValues(const std::map<std::string, std::string>& values) {
    fake.SetKeyPresent(true);
    for (const auto& [name, value] : values) fake.Set(name, value);
  }
  void RemoveKey() { fake.SetKeyPresent(false); }
  FakeRegistry fake;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, RegistryContract, FakeRegistryHarness);

struct FakeClockHarness {
  platform::Clock& clock() { return fake; }
  FakeClock fake;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, ClockContract, FakeClockHarness);

struct FakeThreadsHarness {
  platform::ThreadStarter& threads() { return fake; }
  void Finish() { fake.JoinAll(); }
  FakeThreadStarter fake;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, ThreadsContract, FakeThreadsHarness);

// The contract's hosts table, read as a hosts file is: a name's addresses in
// line order, an IPv6 address's name the first name of its first line.
struct FakeNames {
  FakeNames() {
    std::map<std::string, std::vector<uint32_t>> addresses;
    for (const char* line : kContractHosts) {
      std::istringstream words(line);
      std::string address, name;
      words >> address;
      uint32_t ipv4 = 0;
      const bool isIpv4 = platform::ParseIPv4(address, &ipv4);
      bool first = true;
      while (words >> name) {
        if (isIpv4) {
          addresses[name].push_back(ipv4);
        } else if (first && reversed.insert(address).second) {
          fake.SetReverse(address, name);
        }
        first = false;
      }
    }
    for (const auto& [name, list] : addresses) fake.Set(name, list);
  }
  platform::NameService& names() { return fake; }
  bool Ready() { return true; }
  FakeNameService fake;
  std::set<std::string> reversed;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, NameServiceContract, FakeNames);

}  // namespace
}  // namespace lumisto::testing
