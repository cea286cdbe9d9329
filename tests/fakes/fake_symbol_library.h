// A symbolizing library for crash report tests: hands out the frames the
// test scripted, with or without names.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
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
  };
  std::vector<Frame> frames;
  int startError = 0;
  bool beginSucceeds = true;
  const void* contextSeen = nullptr;

  platform::LibraryLoad load = platform::LibraryLoad::kLoaded;

  platform::LibraryLoad Load() override { return load; }
  const char* FileName() const override { return "libfake.so.1"; }
  const char* Name() const override { return "fakelib"; }
  int Start() override { return startError; }
  bool BeginWalk(const void* context) override {
    contextSeen = context;
    next_ = 0;
    return beginSucceeds;
  }
  bool NextFrame(platform::WalkFrame* frame) override {
    if (next_ >= frames.size()) return false;
    frame->pc = frames[next_].pc;
    frame->frame = frames[next_].frame;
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

 private:
  size_t next_ = 0;
};

}  // namespace lumisto::testing
