// The symbolizing library of this system: libunwind, loaded at run time by
// name and looked up by symbol, so that the agent runs without it.
#pragma once

#include "platform/symbol_library.h"

namespace lumisto::platform {

// libunwind ("libunwind.so.8"), loaded by name and looked up by symbol.
class LibunwindLibrary : public SymbolLibrary {
 public:
  LibunwindLibrary();
  ~LibunwindLibrary() override;
  LibunwindLibrary(const LibunwindLibrary&) = delete;
  LibunwindLibrary& operator=(const LibunwindLibrary&) = delete;

  // The file loaded, as the report names it.
  static constexpr const char* kFileName = "libunwind.so.8";

  LibraryLoad Load() override;
  const char* FileName() const override { return kFileName; }

  const char* Name() const override { return "libunwind"; }
  bool Start(int* error) override;
  void Stop() override {}
  bool BeginWalk(const void* context) override;
  bool NextFrame(WalkFrame* frame) override;
  bool FrameSymbol(char* name, size_t size, uint64_t* displacement) override;
  // libunwind has no minidump writer.
  bool HasMinidumpWriter() const override { return false; }
  bool WriteMinidump(FileHandle, const FaultRecord&) override { return false; }

 private:
  struct State;
  State* state_;  // allocated at construction: no allocation during a walk
};

}  // namespace lumisto::platform
