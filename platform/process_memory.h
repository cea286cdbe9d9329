// The crashed process looking at itself: which loaded module holds an
// address, and reading words of its own memory without faulting again.
//
// Every operation is safe inside a fault handler: no allocation, no lock of
// the process's own, only system calls that cannot fault on a bad address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisto::platform {

// Longest path the crash reporter handles, terminator included.
inline constexpr size_t kMaxPathSize = 4096;

// Where an address lies in a loaded module.
struct ModuleLocation {
  // The module's sections (on ELF systems its loadable segments, in the
  // order of its program headers) are numbered from 1; the address lies in
  // section `section`, `offset` bytes from its start.
  unsigned section = 0;
  uint64_t offset = 0;
  char path[kMaxPathSize] = {};  // the module's file; the program's own path for the program
};

class ProcessMemory {
 public:
  virtual ~ProcessMemory() = default;
  // Finds the loaded module and segment that hold `address`; false when no
  // module's segment does (anonymous memory, freed memory, no memory).
  virtual bool LocateAddress(uintptr_t address, ModuleLocation* out) = 0;
  // Reads `count` words at `address` only when all of them lie in writable
  // memory (as a thread's stack does); false otherwise.
  virtual bool ReadWritableWords(uintptr_t address, uint64_t* words, size_t count) = 0;
  // Reads `count` words at `address` when all of them are readable.
  virtual bool ReadWords(uintptr_t address, uint64_t* words, size_t count) = 0;
};

// The program's own full path into `buffer`; false when it cannot be read or
// does not fit.
bool ReadProgramPath(char* buffer, size_t size);

}  // namespace lumisto::platform
