// The running process looking at itself: modules from the dynamic loader's
// list, memory permissions from /proc/self/maps.
#pragma once

#include "platform/process_memory.h"

namespace lumisto::platform {

class PosixProcessMemory : public ProcessMemory {
 public:
  bool LocateAddress(uintptr_t address, ModuleLocation* out) override;
  bool ReadWritableWords(uintptr_t address, uint64_t* words, size_t count) override;
  bool ReadWords(uintptr_t address, uint64_t* words, size_t count) override;
};

}  // namespace lumisto::platform
