// The whole system as the agent and its client see it: one object of each
// platform interface, built once per process by MakePlatform.
//
// Each system has its own MakePlatform (platform/posix/make_platform.cc,
// platform/win32/make_platform.cc); the build compiles exactly one. Nothing
// outside those folders names a system's own classes: programs take their
// collaborators from here and hand them on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/file_system.h"
#include "platform/name_service.h"
#include "platform/process_memory.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/socket.h"
#include "platform/symbol_library.h"
#include "platform/thread.h"

namespace lumisto::platform {

struct PlatformOptions {
  // The one registry key the agent reads, under the local machine's root.
  std::string registryKey;
  // Runs first on every thread the agent starts (the crash reporter
  // prepares each thread for fault reports).
  std::function<void()> onThreadStart;
};

// Owns one implementation of every interface. Thread-safe where each
// interface says so; lives as long as the process uses any of them.
struct System {
  std::unique_ptr<ServiceControl> serviceControl;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<EventLog> eventLog;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<ThreadStarter> threads;
  std::unique_ptr<FileSystem> files;
  std::unique_ptr<Sockets> sockets;
  std::unique_ptr<NameService> names;
  // Starts helper programs (the network bridge); null where the system
  // offers none.
  std::unique_ptr<ProcessLauncher> launcher;
  // For the crash reporter: the process's own memory and modules, and the
  // symbolizing libraries in the order a report tries them (not yet loaded:
  // SymbolLibrary::Load).
  std::unique_ptr<ProcessMemory> memory;
  std::vector<std::unique_ptr<SymbolLibrary>> symbols;
  // Prepares the process for sockets; false when it cannot.
  bool (*startNetworkSystem)() = nullptr;

  // The symbolizing libraries, borrowed, in their order.
  std::vector<SymbolLibrary*> SymbolLibraries() const {
    std::vector<SymbolLibrary*> libraries;
    for (const auto& library : symbols) libraries.push_back(library.get());
    return libraries;
  }
};

// Builds the system's implementations. On POSIX systems the registry is the
// file named by LUMISTO_REGISTRY (default /etc/korvane/lumisto.reg) and
// events also go to the file named by LUMISTO_EVENTLOG, when set.
std::unique_ptr<System> MakePlatform(const PlatformOptions& options);

}  // namespace lumisto::platform
