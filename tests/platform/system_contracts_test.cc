// The contracts of the platform interfaces, run on this system's own
// implementations (those MakePlatform builds, whichever system the build
// is for).
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "tests/contracts/clock_threads_contract.h"
#include "tests/contracts/file_system_contract.h"
#include "tests/contracts/sockets_contract.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::testing {
namespace {

struct SystemFiles {
  platform::FileSystem& files() { return *RealSystem().files; }
  std::string Path(const std::string& name) { return dir.PathOf(name); }
  TempDir dir;
};
INSTANTIATE_TYPED_TEST_SUITE_P(System, FileSystemContract, SystemFiles);

// Connections over loopback: the harness listens on a port the system
// chooses, and holds the peer's end of every connection it makes.
class SystemConnections {
 public:
  SystemConnections() {
    RealSystem().startNetworkSystem();
    listener_ = sockets().CreateTcp();
    platform::SocketAddress any = platform::SocketAddress::FromHost(0x7F000001, 0);
    if (!sockets().Bind(listener_, any) || !sockets().Listen(listener_, 8) ||
        !sockets().LocalAddress(listener_, &address_))
      ADD_FAILURE() << "no loopback listener";
  }
  ~SystemConnections() {
    for (auto& [mine, peer] : peers_) sockets().Close(peer);
    sockets().Close(listener_);
  }
  platform::Sockets& sockets() { return *RealSystem().sockets; }

  platform::SocketHandle PeerSendsThenCloses(const std::string& bytes) {
    platform::SocketHandle mine = Connect();
    platform::SocketHandle peer = peers_[mine];
    size_t done = 0;
    while (done < bytes.size() && sockets().Wait(peer, platform::WaitFor::kWritable, 10) == 1) {
      int n = sockets().Send(peer, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n < 0) break;
      done += static_cast<size_t>(n);
    }
    sockets().Close(peer);
    peers_.erase(mine);
    return mine;
  }
  platform::SocketHandle SilentPeer() { return Connect(); }
  std::string PeerReceived(platform::SocketHandle mine, size_t count) {
    std::string received;
    char buffer[4096];
    platform::SocketHandle peer = peers_[mine];
    while (received.size() < count && sockets().Wait(peer, platform::WaitFor::kReadable, 10) == 1) {
      int n = sockets().Receive(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  }

 private:
  platform::SocketHandle Connect() {
    platform::SocketHandle mine = sockets().CreateTcp();
    if (!sockets().Connect(mine, address_)) return platform::kInvalidSocket;
    peers_[mine] = sockets().Accept(listener_, nullptr);
    return mine;
  }
  platform::SocketHandle listener_ = platform::kInvalidSocket;
  platform::SocketAddress address_;
  std::map<platform::SocketHandle, platform::SocketHandle> peers_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(System, SocketsContract, SystemConnections);

struct SystemClock {
  platform::Clock& clock() { return *RealSystem().clock; }
};
INSTANTIATE_TYPED_TEST_SUITE_P(System, ClockContract, SystemClock);

struct SystemThreads {
  platform::ThreadStarter& threads() { return *RealSystem().threads; }
  void Finish() {}
};
INSTANTIATE_TYPED_TEST_SUITE_P(System, ThreadsContract, SystemThreads);

}  // namespace
}  // namespace lumisto::testing
