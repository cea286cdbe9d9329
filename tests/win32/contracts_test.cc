// The contracts of the platform interfaces (tests/contracts/), run on the
// Windows implementations. Until the Windows factory exists each harness
// builds its implementation itself; then they can take them from
// RealSystem() as tests/platform/system_contracts_test.cc does.
#include <map>
#include <string>
#include <vector>

#include "platform/network.h"
#include "platform/win32/clock.h"
#include "platform/win32/file_system.h"
#include "platform/win32/registry.h"
#include "platform/win32/sockets.h"
#include "platform/win32/thread.h"
#include "platform/win32/windows_api.h"
#include "tests/contracts/clock_threads_contract.h"
#include "tests/contracts/file_system_contract.h"
#include "tests/contracts/registry_contract.h"
#include "tests/contracts/sockets_contract.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::testing {
namespace {

struct Win32Files {
  platform::FileSystem& files() { return win32; }
  std::string Path(const std::string& name) { return dir.PathOf(name); }
  platform::Win32FileSystem win32;
  TempDir dir;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, FileSystemContract, Win32Files);

// Connections over loopback: the harness listens on a port the system
// chooses, and holds the peer's end of every connection it makes.
class Win32Connections {
 public:
  Win32Connections() {
    if (!platform::StartNetworkSystem()) ADD_FAILURE() << "no network system";
    listener_ = win32_.CreateTcp();
    platform::SocketAddress loopback = platform::SocketAddress::FromHost(0x7F000001, 0);
    if (!win32_.Bind(listener_, loopback) || !win32_.Listen(listener_, 8) ||
        !win32_.LocalAddress(listener_, &address_))
      ADD_FAILURE() << "no loopback listener";
  }
  // The tests close their own ends.
  ~Win32Connections() {
    for (auto& [mine, peer] : peers_)
      if (peer != platform::kInvalidSocket) win32_.Close(peer);
    win32_.Close(listener_);
  }
  platform::Sockets& sockets() { return win32_; }

  platform::SocketHandle PeerSendsThenCloses(const std::string& bytes) {
    platform::SocketHandle mine = Connect();
    platform::SocketHandle peer = peers_[mine];
    size_t done = 0;
    while (done < bytes.size() && win32_.Wait(peer, platform::WaitFor::kWritable, 10) == 1) {
      int n = win32_.Send(peer, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n < 0) break;
      done += static_cast<size_t>(n);
    }
    win32_.Close(peer);
    peers_[mine] = platform::kInvalidSocket;
    return mine;
  }
  platform::SocketHandle SilentPeer() { return Connect(); }
  std::string PeerReceived(platform::SocketHandle mine, size_t count) {
    std::string received;
    char buffer[4096];
    platform::SocketHandle peer = peers_[mine];
    while (received.size() < count && win32_.Wait(peer, platform::WaitFor::kReadable, 10) == 1) {
      int n = win32_.Receive(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  }

 private:
  platform::SocketHandle Connect() {
    platform::SocketHandle mine = win32_.CreateTcp();
    if (!win32_.Connect(mine, address_)) return platform::kInvalidSocket;
    peers_[mine] = win32_.Accept(listener_, nullptr);
    return mine;
  }
  platform::Win32Sockets win32_;
  platform::SocketHandle listener_ = platform::kInvalidSocket;
  platform::SocketAddress address_;
  // Each connection this harness made, with its peer's end (kInvalidSocket
  // once closed).
  std::map<platform::SocketHandle, platform::SocketHandle> peers_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, SocketsContract, Win32Connections);

struct Win32ClockHarness {
  platform::Clock& clock() { return win32; }
  platform::Win32Clock win32;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ClockContract, Win32ClockHarness);

struct Win32Threads {
  platform::ThreadStarter& threads() { return win32; }
  void Finish() {}
  platform::Win32ThreadStarter win32;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ThreadsContract, Win32Threads);

// The agent's own key, in the 64-bit view. What it held before the harness
// came (the settings run-win32-tests writes, or a real installation's) is
// put back when the harness goes.
class Win32RegistryHarness {
 public:
  Win32RegistryHarness() {
    HKEY key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kContractRegistryKey, 0, KEY_READ | KEY_WOW64_64KEY,
                        &key) != ERROR_SUCCESS)
      return;
    hadKey_ = true;
    char name[16384];
    std::vector<BYTE> data;
    for (DWORD i = 0;; ++i) {
      DWORD nameLength = sizeof name, type = 0, size = 0;
      if (::RegEnumValueA(key, i, name, &nameLength, nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS)
        break;
      data.resize(size);
      if (::RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        continue;
      saved_.push_back({std::string(name, nameLength), type, {data.begin(), data.begin() + size}});
    }
    ::RegCloseKey(key);
  }
  ~Win32RegistryHarness() {
    RemoveKey();
    if (hadKey_) Write(saved_);
  }

  platform::Registry& registry() { return win32_; }
  void SetValues(const std::map<std::string, std::string>& values) {
    RemoveKey();
    std::vector<Value> texts;
    for (const auto& [name, text] : values) {
      const char* bytes = text.c_str();
      texts.push_back({name, REG_SZ, {bytes, bytes + text.size() + 1}});
    }
    Write(texts);
  }
  void RemoveKey() {
    ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kContractRegistryKey, KEY_WOW64_64KEY, 0);
  }

 private:
  struct Value {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  static void Write(const std::vector<Value>& values) {
    HKEY key;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kContractRegistryKey, 0, nullptr, 0,
                          KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "the agent's key cannot be written";
      return;
    }
    for (const Value& v : values)
      ::RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(),
                       static_cast<DWORD>(v.data.size()));
    ::RegCloseKey(key);
  }

  platform::Win32Registry win32_;
  bool hadKey_ = false;
  std::vector<Value> saved_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, RegistryContract, Win32RegistryHarness);

}  // namespace
}  // namespace lumisto::testing
