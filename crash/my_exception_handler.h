// MyExceptionHandler: the process's crash handler from the first step of the
// service main on. A fault in any thread reports the information event
// "MyExceptionHandler", takes the crash lock, appends a crash report to
// "<InstallDir>/<stem>.elog" (next to the program before start-up has read
// the installation directory) and ends the process with the fault's exit
// status.
//
// Installation and the functions below run in ordinary code. The handler
// itself allocates nothing after the event and takes no lock but the crash
// lock; the event is given a short deadline, so that a thread that crashed
// while holding something the event log needs (the heap's lock after heap
// corruption) cannot hang the report. A fault inside the handler ends the
// process at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/event_sink.h"
#include "platform/faults.h"
#include "platform/process_memory.h"
#include "platform/symbol_library.h"

namespace lumisto::crash {

// What the handler reports with. Both outlive the process's threads.
struct CrashCollaborators {
  // The process's own memory and modules; null: reports without locations.
  platform::ProcessMemory* memory = nullptr;
  // The symbolizing libraries in the order a report tries them, loaded at
  // installation (at most kMaxSymbolLibraries); none, or none found: the
  // report's call stack comes from the frame-pointer walk.
  std::vector<platform::SymbolLibrary*> symbols;
};

inline constexpr size_t kMaxSymbolLibraries = 4;

struct CrashHandlerOptions {
  // Load and use the symbolizing libraries given.
  bool useSymbolLibrary = true;
  // How long the "MyExceptionHandler" event may take before the report goes
  // ahead without it.
  uint32_t eventDeadlineMs = 2000;
};

// Installs MyExceptionHandler for the whole process in place of the early
// filter, and prepares the calling thread. `events` must outlive the
// process's threads. Once per process. False when the handler could not be
// set.
bool InstallMyExceptionHandler(EventSink& events, const CrashCollaborators& with,
                               const CrashHandlerOptions& options = {});

// Hands the handler the installation directory once start-up has read it;
// reports from then on go there.
void PublishInstallDir(const std::string& installDir);
bool InstallDirPublished();

// Gives the calling thread what the handler needs to report a fault in it,
// a stack overflow included. Every thread the agent starts calls it first.
void PrepareThreadForCrashReports();

// The handler proper. Returns 1: the caller ends the process. The crash lock
// is kept, so that no report of another thread can start and then be cut
// off when the process ends.
int MyExceptionHandler(const platform::FaultRecord& fault);

}  // namespace lumisto::crash
