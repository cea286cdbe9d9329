// A small service for the Wine harness to start and stop, built on the
// Windows platform layer the agent uses: the service control trampolines,
// the registry snapshot, the event log, threads and sockets.
//
// It reads its port from the registry, answers every connection to that
// port on the loopback address with one line, and stops on the stop control.
//
// Registry, under HKEY_LOCAL_MACHINE\SOFTWARE\KORVANE\Lumisto Probe:
//   Port   REG_DWORD   the loopback TCP port to answer on
//
// Started from a console it prints "StartServiceCtrlDispatcher failed." and
// exits with status 0, as the agent does.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/event_sink.h"
#include "platform/network.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/win32/event_log.h"
#include "platform/win32/registry.h"
#include "platform/win32/service_control.h"
#include "platform/win32/sockets.h"
#include "platform/win32/thread.h"
#include "service/registry_settings.h"

namespace lumisto {
namespace {

constexpr const char* kProbeName = "Lumisto Probe";
constexpr const char* kProbeKey = "SOFTWARE\\KORVANE\\Lumisto Probe\\";

class Probe {
 public:
  int Main() {
    bool dispatched =
        control_.StartServiceCtrlDispatcher(kProbeName, [this](int, char**) { ServiceMain(); });
    if (!dispatched) std::puts("StartServiceCtrlDispatcher failed.");
    return 0;
  }

 private:
  void ServiceMain() {
    status_ = control_.RegisterServiceCtrlHandler(kProbeName,
                                                  [this](uint32_t control) { Handler(control); });
    if (status_ == 0) return;
    Report(platform::kServiceStartPending);
    if (Listen() && threads_.Start([this] { Serve(); })) {
      Report(platform::kServiceRunning);
      Log("Lumisto Probe started.");
      stop_.Wait();
    }
    Report(platform::kServiceStopped);
  }

  void Handler(uint32_t control) {
    if (control == platform::kServiceControlStop) {
      Report(platform::kServiceStopPending);
      stop_.Set();
      return;
    }
    Report(state_);
  }

  // Called by the service thread and by the handler's thread.
  void Report(uint32_t state) {
    state_ = state;
    platform::ServiceStatus s;
    s.serviceType = platform::kServiceWin32OwnProcess;
    s.currentState = state;
    s.controlsAccepted = state == platform::kServiceStartPending ? 0 : platform::kServiceAcceptStop;
    control_.SetServiceStatus(status_, s);
  }

  bool Listen() {
    std::string text;
    platform::Win32Registry registry;
    std::unique_ptr<platform::RegistryKey> key;
    uint32_t size = 0;
    if (registry.OpenKey(kProbeKey, platform::kKeyRead, &key) != platform::kRegSuccess ||
        registry.QueryValue(*key, "Port", nullptr, &size) != platform::kRegSuccess)
      return false;
    text.resize(size);
    if (registry.QueryValue(*key, "Port", reinterpret_cast<uint8_t*>(text.data()), &size) !=
        platform::kRegSuccess)
      return false;
    int32_t port = ParseRegistryNumber(text);
    if (!platform::StartNetworkSystem()) return false;
    listener_ = sockets_.CreateTcp();
    return listener_ != platform::kInvalidSocket &&
           sockets_.SetOption(listener_, platform::SocketOption::kReuseAddress, 1) &&
           sockets_.Bind(listener_, platform::SocketAddress::FromHost(
                                        0x7F000001, static_cast<uint16_t>(port))) &&
           sockets_.Listen(listener_, 5);
  }

  void Serve() {
    for (;;) {
      platform::SocketHandle c = sockets_.Accept(listener_, nullptr);
      if (c == platform::kInvalidSocket) return;
      const char line[] = "lumisto probe running\n";
      sockets_.Send(c, line, sizeof line - 1);
      sockets_.Close(c);
    }
  }

  void Log(const char* text) {
    platform::EventSourceHandle source = events_.RegisterEventSource(nullptr, kProbeName);
    events_.ReportEvent(source, kEventInformation, 0, 0, text);
    events_.DeregisterEventSource(source);
  }

  platform::Win32ServiceControl control_;
  platform::Win32ThreadStarter threads_;
  platform::Win32Sockets sockets_;
  platform::Win32EventLog events_;
  platform::ManualResetEvent stop_;
  std::atomic<platform::ServiceStatusHandle> status_ = 0;
  std::atomic<uint32_t> state_ = platform::kServiceStopped;
  platform::SocketHandle listener_ = platform::kInvalidSocket;
};

}  // namespace
}  // namespace lumisto

int main() {
  // Lives until the process ends: the serving thread is never joined.
  static lumisto::Probe probe;
  return probe.Main();
}
