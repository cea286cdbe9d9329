// The Windows system: the implementations of this folder.
#include "platform/network.h"
#include "platform/platform.h"
#include "platform/win32/clock.h"
#include "platform/win32/debug_library.h"
#include "platform/win32/event_log.h"
#include "platform/win32/file_system.h"
#include "platform/win32/name_service.h"
#include "platform/win32/process_memory.h"
#include "platform/win32/registry.h"
#include "platform/win32/service_control.h"
#include "platform/win32/sockets.h"
#include "platform/win32/thread.h"

namespace lumisto::platform {

// The registry is the system's own: every key below HKEY_LOCAL_MACHINE can
// be opened, so PlatformOptions::registryKey, which names the one key a
// stand-in holds, is not needed here.
std::unique_ptr<System> MakePlatform(const PlatformOptions& options) {
  auto p = std::make_unique<System>();
  p->serviceControl = std::make_unique<Win32ServiceControl>();
  p->registry = std::make_unique<Win32Registry>();
  p->eventLog = std::make_unique<Win32EventLog>();
  p->clock = std::make_unique<Win32Clock>();
  p->threads = std::make_unique<Win32ThreadStarter>(options.onThreadStart);
  p->files = std::make_unique<Win32FileSystem>();
  p->sockets = std::make_unique<Win32Sockets>();
  p->names = std::make_unique<Win32NameService>();
  p->memory = std::make_unique<Win32ProcessMemory>();
  // DBGHELP.DLL first; IMAGEHLP.DLL where it is not usable.
  p->symbols.push_back(std::make_unique<Win32DebugLibrary>(kDebugHelpLibrary));
  p->symbols.push_back(std::make_unique<Win32DebugLibrary>(kImageHelpLibrary));
  p->startNetworkSystem = &StartNetworkSystem;
  return p;
}

}  // namespace lumisto::platform
