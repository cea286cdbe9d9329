#include "crash/my_exception_handler.h"

#include <atomic>
#include <cstring>

#include "crash/crash_report.h"
#include "crash/early_exception_filter.h"
#include "platform/crash_file.h"
#include "platform/deadline.h"

namespace lumisto::crash {

namespace {

// Set at installation, read by the handler.
std::atomic<EventSink*> g_events{nullptr};
char g_programPath[platform::kMaxPathSize];
// The libraries in the order a report tries them, each with how loading
// it went.
LibraryCandidate g_libraries[kMaxSymbolLibraries];
size_t g_libraryCount = 0;
platform::ProcessMemory* g_memory = nullptr;
std::atomic<uint32_t> g_eventDeadlineMs{2000};
const std::string kEventText = "MyExceptionHandler";

// The installation directory as published by start-up. The handler reads
// the buffer only once the flag says it is complete.
char g_installDir[platform::kMaxPathSize];
std::atomic<bool> g_installDirReady{false};

// The crash lock: a flag, since a fault handler may not wait on a mutex.
std::atomic_flag g_crashLock = ATOMIC_FLAG_INIT;

void TakeCrashLock() {
  while (g_crashLock.test_and_set(std::memory_order_acquire)) platform::PauseMilliseconds(1);
}

void OnFault(const platform::FaultRecord& fault) {
  if (MyExceptionHandler(fault) == 1) platform::EndProcess(fault.exitStatus);
}

}  // namespace

bool InstallMyExceptionHandler(EventSink& events, const CrashCollaborators& with,
                               const CrashHandlerOptions& options) {
  // The early filter is replaced, not kept: it is not called again.
  (void)EarlyExceptionFilterInstalled();
  g_events.store(&events);
  g_eventDeadlineMs.store(options.eventDeadlineMs);
  g_memory = with.memory;
  if (!platform::ReadProgramPath(g_programPath, sizeof(g_programPath))) g_programPath[0] = '\0';
  if (options.useSymbolLibrary && g_libraryCount == 0) {
    for (platform::SymbolLibrary* library : with.symbols) {
      if (library == nullptr || g_libraryCount == kMaxSymbolLibraries) continue;
      g_libraries[g_libraryCount++] = {library, library->Load()};
    }
  }
  PrepareThreadForCrashReports();
  return platform::InstallFaultHandler(&OnFault, /*keepPrevious=*/false);
}

void PublishInstallDir(const std::string& installDir) {
  g_installDirReady.store(false, std::memory_order_release);
  size_t n =
      installDir.size() < sizeof(g_installDir) - 1 ? installDir.size() : sizeof(g_installDir) - 1;
  memcpy(g_installDir, installDir.data(), n);
  g_installDir[n] = '\0';
  // A directory too long to hold whole is not used: a cut one names another.
  g_installDirReady.store(n == installDir.size(), std::memory_order_release);
}

bool InstallDirPublished() { return g_installDirReady.load(std::memory_order_acquire); }

void PrepareThreadForCrashReports() { platform::PrepareThreadForFaults(); }

int MyExceptionHandler(const platform::FaultRecord& fault) {
  EventSink* events = g_events.load();
  if (events != nullptr) {
    platform::CallWithDeadline(
        [](void* sink) { static_cast<EventSink*>(sink)->LogEvent(kEventInformation, kEventText); },
        events, g_eventDeadlineMs.load());
  }
  TakeCrashLock();
  {
    CrashReportSetup setup;
    setup.installDir = InstallDirPublished() ? g_installDir : nullptr;
    setup.programPath = g_programPath;
    setup.memory = g_memory;
    setup.libraries = g_libraries;
    setup.libraryCount = g_libraryCount;
    CCrashReport report(setup);
    report.WriteReport(fault);
  }
  return 1;
}

}  // namespace lumisto::crash
