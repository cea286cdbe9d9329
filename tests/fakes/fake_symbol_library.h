// A symbolizing library for crash report tests: hands out the frames the
// test scripted, with or without names, and writes the minidump bytes the
// test chose.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/symbol_library.h"

namespace lumisto::testing {

class FakeSymbolLibrary : public platform::SymbolLibrary {
 public:
  struct Frame {
    uintptr_t pc;
    uintptr_t frame;
    std::string symbol;  // empty: the modules hold no name for it
    uint64_t displacement = 0;
    // The library's own parameter words of the frame; none: the report
    // reads them at the frame address.
    std::vector<uint64_t> parameters = {};
  };
  explicit FakeSymbolLibrary(std::string name = "fakelib", std::string fileName = "libfake.so.1")
      : name_(std::move(name)), fileName_(std::move(fileName)) {}

  std::vector<Frame> frames;
  int startError = 0;  // not 0: Start fails with it
  bool beginSucceeds = true;
  const void* contextSeen = nullptr;
  int stops = 0;
  // A minidump writer, when set: it writes `minidump` and then answers
  // `minidumpWritten`.
  bool hasMinidumpWriter = false;
  std::string minidump = "MDMP";
  bool minidumpWritten = true;
  const platform::FaultRecord* minidumpFault = nullptr;

  platform::LibraryLoad load = platform::LibraryLoad::kLoaded;

  platform::LibraryLoad Load() override { return load; }
  const char* FileName() const override { return fileName_.c_str(); }
  const char* Name() const override { return name_.c_str(); }
  bool Start(int* error) override {
    *error = startError;
    return startError == 0;
  }
  void Stop() override { ++stops; }
  bool BeginWalk(const void* context) override {
    contextSeen = context;
    next_ = 0;
    return beginSucceeds;
  }
  bool NextFrame(platform::WalkFrame* frame) override {
    if (next_ >= frames.size()) return false;
    frame->pc = frames[next_].pc;
    frame->frame = frames[next_].frame;
    frame->hasParameters = frames[next_].parameters.size() == 4;
    for (size_t i = 0; frame->hasParameters && i < 4; ++i)
      frame->parameters[i] = frames[next_].parameters[i];
    ++next_;
    return true;
  }
  bool FrameSymbol(char* name, size_t size, uint64_t* displacement) override {
    const Frame& f = frames[next_ - 1];
    if (f.symbol.empty()) return false;
    std::strncpy(name, f.symbol.c_str(), size - 1);
    name[size - 1] = '\0';
    *displacement = f.displacement;
    return true;
  }
  bool HasMinidumpWriter() const override { return hasMinidumpWriter; }
  bool WriteMinidump(platform::FileHandle file, const platform::FaultRecord& fault) override {
    minidumpFault = &fault;
    platform::WriteFully(file, minidump.data(), minidump.size());
    return minidumpWritten;
  }

 private:
  const std::string name_;
  const std::string fileName_;
  size_t next_ = 0;
};

}  // namespace lumisto::testing
