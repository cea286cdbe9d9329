// crash-helper: a program that links the crash reporter as the agent does
// and then faults on purpose, for the crash report tests.
//
//   crash-helper [--direct] [--install-dir DIR] [--event-deadline MS] SCENARIO
//
// Scenarios: null, readonly, divide, overflow, abort, two-threads (a second
// thread faults while the first one is in the handler), event-hangs (the
// event log never returns the handler's event), early (a fault before
// MyExceptionHandler is installed). --event-deadline MS sets the handler's
// deadline for its event. Events go to the file named by
// LUMISTO_EVENTLOG. The faulting functions have C names, so that the report's
// call stack shows them as they are written here.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "base/event_sink.h"
#include "crash/my_exception_handler.h"
#include "platform/event_log_reporter.h"
#include "platform/platform.h"

#define FAULTING extern "C" __attribute__((noinline, no_sanitize("address", "undefined")))

namespace {

std::atomic<bool> g_releaseSecond{false};
std::atomic<bool> g_eventHangs{false};
volatile int g_stopRecursing = 0;

[[noreturn]] void WaitForever();

void SleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

FAULTING void FaultNullDereference() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

FAULTING void FaultReadOnlyWrite() {
  static const char kReadOnly[16] = "read only";
  volatile char* volatile target = const_cast<char*>(kReadOnly);
  std::printf("target 0x%016" PRIXPTR "\n", reinterpret_cast<uintptr_t>(kReadOnly));
  std::fflush(stdout);
  *target = 'x';
}

FAULTING int FaultIntegerDivide() {
  volatile int zero = 0;
  volatile int one = 1;
  return one / zero;
}

FAULTING int Recurse(int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  if (g_stopRecursing) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

FAULTING void FaultAbort() { std::abort(); }

namespace {

// Passes events on to the event log; the first "MyExceptionHandler" releases
// the second thread and holds the first in the handler a while, so that the
// second faults while the first one reports. In the event-hangs scenario the
// handler's event never returns, as when the crashed thread held a lock the
// event log needs.
class SecondFaultTrigger : public lumisto::EventSink {
 public:
  explicit SecondFaultTrigger(lumisto::EventSink& next) : next_(next) {}
  void LogEvent(lumisto::EventType type, const std::string& text) override {
    next_.LogEvent(type, text);
    if (g_eventHangs.load() && text == "MyExceptionHandler") WaitForever();
    if (text == "MyExceptionHandler" && !first_.exchange(true)) {
      g_releaseSecond.store(true);
      SleepMs(300);
    }
  }

 private:
  lumisto::EventSink& next_;
  std::atomic<bool> first_{false};
};

[[noreturn]] void WaitForever() {
  for (;;) SleepMs(1000);
}

int Usage() {
  std::fprintf(stderr,
               "usage: crash-helper [--direct] [--install-dir DIR] [--event-deadline MS] "
               "SCENARIO\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumisto;
  bool direct = false;
  const char* installDir = nullptr;
  const char* scenario = nullptr;
  crash::CrashHandlerOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--direct") == 0) {
      direct = true;
    } else if (std::strcmp(argv[i], "--install-dir") == 0 && i + 1 < argc) {
      installDir = argv[++i];
    } else if (std::strcmp(argv[i], "--event-deadline") == 0 && i + 1 < argc) {
      options.eventDeadlineMs = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else {
      scenario = argv[i];
    }
  }
  if (scenario == nullptr) return Usage();
  std::string scenarioName = scenario;

  if (scenarioName == "early") FaultNullDereference();

  static std::unique_ptr<platform::System> system =
      platform::MakePlatform({"", &crash::PrepareThreadForCrashReports});
  static platform::EventLogReporter reporter(*system->eventLog);
  static SecondFaultTrigger events(reporter);
  platform::ThreadStarter& threads = *system->threads;

  options.useSymbolLibrary = !direct;
  if (!crash::InstallMyExceptionHandler(events, {system->memory.get(), system->SymbolLibraries()},
                                        options))
    return 3;
  if (installDir != nullptr) crash::PublishInstallDir(installDir);

  if (scenarioName == "null") FaultNullDereference();
  if (scenarioName == "event-hangs") {
    g_eventHangs.store(true);
    FaultNullDereference();
  }
  if (scenarioName == "readonly") FaultReadOnlyWrite();
  if (scenarioName == "divide") FaultIntegerDivide();
  if (scenarioName == "abort") FaultAbort();
  if (scenarioName == "overflow") {
    threads.Start([] { Recurse(0); });
    WaitForever();
  }
  if (scenarioName == "two-threads") {
    threads.Start([] {
      while (!g_releaseSecond.load()) SleepMs(5);
      FaultReadOnlyWrite();
    });
    threads.Start([] { FaultNullDereference(); });
    WaitForever();
  }
  return Usage();
}
