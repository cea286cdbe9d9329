#include "crash/early_exception_filter.h"

#include "crash/exception_names.h"
#include "crash/exception_record.h"
#include "crash/fixed_text.h"
#include "platform/crash_file.h"

namespace lumisto::crash {

namespace {

platform::SavedFaultActions g_previous;

void OnEarlyFault(const platform::FaultRecord& fault) { EarlyExceptionFilter(fault); }

// Installs the early filter before main runs, and puts back the actions it
// replaced when the program's static objects are destroyed.
class EarlyFilterInstallation {
 public:
  EarlyFilterInstallation() {
    platform::PrepareThreadForFaults();
    installed_ = platform::InstallFaultHandler(&OnEarlyFault, &g_previous);
  }
  ~EarlyFilterInstallation() { platform::RestoreFaultActions(g_previous); }
  bool installed() const { return installed_; }

 private:
  bool installed_ = false;
};

EarlyFilterInstallation g_installation;

}  // namespace

bool BuildEarlyNoteName(int64_t now, char* out, size_t size) {
  FixedText name(out, size);
  name.Text("korvane.").Dec(now).Text(".dbg");
  return name.size() + 1 < size;
}

bool WriteEarlyNote(const char* fileName, const char* name) {
  int file = platform::CreateFileForWriting(fileName);
  if (file < 0) return false;
  TextBuffer<128> text;
  text.Text("Exception: ").Text(name).Text("\n").Text("Buffer:\n");
  platform::WriteFully(file, text.c_str(), text.size());
  platform::CloseFile(file);
  return true;
}

int EarlyExceptionFilter(const platform::FaultRecord& fault) {
  const char* name = NameException(ExceptionFromFault(fault).code, kUnknownInNote);
  char fileName[64];
  if (BuildEarlyNoteName(platform::CurrentTimeSeconds(), fileName, sizeof(fileName))) {
    WriteEarlyNote(fileName, name);
  }
  platform::PassFaultOn(g_previous, fault);
  return 0;
}

bool EarlyExceptionFilterInstalled() { return g_installation.installed(); }

}  // namespace lumisto::crash
