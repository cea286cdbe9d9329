// The running process looking at itself on Windows: modules by the
// allocation that holds an address, their sections from the PE headers in
// memory, and memory read with ReadProcessMemory, which fails where a plain
// read would fault.
#pragma once

#include "platform/process_memory.h"

namespace lumisto::platform {

// LocateAddress: the allocation base of the memory region that holds the
// address (VirtualQuery) is taken as the module's base, and its path is
// the module file name (GetModuleFileNameA, at most MAX_PATH characters);
// then the first section of the module's section table whose start is at
// or below the address and whose end, the start plus the larger of its
// virtual and raw sizes, is at or above it (the end counts as inside).
// Sections are numbered from 1.
//
// ReadWritableWords asks VirtualQuery that every byte lies in committed
// memory that may be written (and is no guard page); ReadWords only that
// the words can be read.
class Win32ProcessMemory : public ProcessMemory {
 public:
  bool LocateAddress(uintptr_t address, ModuleLocation* out) override;
  bool ReadWritableWords(uintptr_t address, uint64_t* words, size_t count) override;
  bool ReadWords(uintptr_t address, uint64_t* words, size_t count) override;
};

}  // namespace lumisto::platform
