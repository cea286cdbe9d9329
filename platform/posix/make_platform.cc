// The POSIX system: the implementations of this folder.
#include <cstdlib>

#include "platform/network.h"
#include "platform/platform.h"
#include "platform/posix/child_process.h"
#include "platform/posix/clock.h"
#include "platform/posix/event_log.h"
#include "platform/posix/file_system.h"
#include "platform/posix/libunwind_library.h"
#include "platform/posix/name_service.h"
#include "platform/posix/process_memory.h"
#include "platform/posix/registry.h"
#include "platform/posix/service_control.h"
#include "platform/posix/sockets.h"
#include "platform/posix/thread.h"

namespace lumisto::platform {

namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

}  // namespace

std::unique_ptr<System> MakePlatform(const PlatformOptions& options) {
  auto p = std::make_unique<System>();
  p->serviceControl = std::make_unique<PosixServiceControl>();
  p->registry = std::make_unique<FileRegistry>(
      EnvOr("LUMISTO_REGISTRY", "/etc/korvane/lumisto.reg"), options.registryKey);
  p->eventLog = std::make_unique<PosixEventLog>(EnvOr("LUMISTO_EVENTLOG", ""), /*useSyslog=*/true);
  p->clock = std::make_unique<PosixClock>();
  p->threads = std::make_unique<PosixThreadStarter>(options.onThreadStart);
  p->files = std::make_unique<PosixFileSystem>();
  p->sockets = std::make_unique<PosixSockets>();
  p->names = std::make_unique<PosixNameService>();
  p->launcher = std::make_unique<PosixProcessLauncher>();
  p->memory = std::make_unique<PosixProcessMemory>();
  p->symbols.push_back(std::make_unique<LibunwindLibrary>());
  p->startNetworkSystem = &StartNetworkSystem;
  return p;
}

}  // namespace lumisto::platform
