/*
 * Handles faults that occur before the main crash handler exists. It writes a small note file
 * named from the current time and then passes the fault to the action that was in place before. A
 * static object installs the handler during static initialisation, keeping the previous action.
 * The same object restores that action when static objects are destroyed.
 */
#include "crash/early_exception_filter.h"

#include "crash/exception_names.h"
#include "crash/fixed_text.h"
#include "platform/crash_file.h"

namespace lumisto::crash {

namespace {

void OnEarlyFault(const platform::FaultRecord& fault) { EarlyExceptionFilter(fault); }

// Installs the early filter before main runs, and puts back the actions it
// replaced when the program's static objects are destroyed.
class EarlyFilterInstallation {
 public:
  EarlyFilterInstallation() {
    platform::PrepareThreadForFaults();
    // Keeping the previous action is what gives PassFaultToPrevious something to hand the fault
    // to.
    installed_ = platform::InstallFaultHandler(&OnEarlyFault, /*keepPrevious=*/true);
  }
  ~EarlyFilterInstallation() { platform::RestorePreviousFaultHandling(); }
  bool installed() const { return installed_; }

 private:
  bool installed_ = false;
};

EarlyFilterInstallation g_installation;

}  // namespace

bool BuildEarlyNoteName(int64_t now, char* out, size_t size) {
  FixedText name(out, size);
  name.Text("korvane.").Dec(now).Text(".dbg");
  // The same cut rule as for report names applies. Example: now = 1 gives "korvane.1.dbg", 13
  // characters, which needs 14 bytes.
  return name.size() + 1 < size;
}

bool WriteEarlyNote(const char* fileName, const char* name) {
  platform::FileHandle file = platform::CreateFileForWriting(fileName);
  if (file == platform::kInvalidFile) return false;
  TextBuffer<128> text;
  text.Text("Exception: ").Text(name).Text("\n").Text("Buffer:\n");
  platform::WriteFully(file, text.c_str(), text.size());
  platform::CloseFile(file);
  return true;
}

int EarlyExceptionFilter(const platform::FaultRecord& fault) {
  const char* name = NameException(fault.code, kUnknownInNote);
  char fileName[64];
  // The fault is passed on even when no note could be named or written.
  if (BuildEarlyNoteName(platform::CurrentTimeSeconds(), fileName, sizeof(fileName))) {
    WriteEarlyNote(fileName, name);
  }
  platform::PassFaultToPrevious(fault);
  return 0;
}

bool EarlyExceptionFilterInstalled() { return g_installation.installed(); }

}  // namespace lumisto::crash
