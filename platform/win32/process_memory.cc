#include "platform/win32/process_memory.h"

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

// Copies `size` bytes of the process's own memory; false, without a fault,
// where any of them cannot be read.
bool ReadOwnMemory(uintptr_t address, void* to, size_t size) {
  SIZE_T read = 0;
  return ::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<const void*>(address), to,
                             size, &read) != FALSE &&
         read == size;
}

constexpr DWORD kWritable =
    PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Whether every byte of [address, address + size) is committed, writable
// memory outside guard pages.
bool RangeIsWritable(uintptr_t address, size_t size) {
  if (size == 0 || address + size < address) return false;
  uintptr_t need = address;
  const uintptr_t end = address + size;
  while (need < end) {
    MEMORY_BASIC_INFORMATION region;
    if (::VirtualQuery(reinterpret_cast<const void*>(need), &region, sizeof(region)) == 0)
      return false;
    if (region.State != MEM_COMMIT || (region.Protect & kWritable) == 0 ||
        (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
      return false;
    uintptr_t regionEnd = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (regionEnd <= need) return false;
    need = regionEnd;
  }
  return true;
}

}  // namespace

bool Win32ProcessMemory::LocateAddress(uintptr_t address, ModuleLocation* out) {
  MEMORY_BASIC_INFORMATION region;
  if (::VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof(region)) == 0 ||
      region.AllocationBase == nullptr)
    return false;
  auto module = static_cast<HMODULE>(region.AllocationBase);
  DWORD room = sizeof(out->path) < MAX_PATH ? sizeof(out->path) : MAX_PATH;
  DWORD length = ::GetModuleFileNameA(module, out->path, room);
  if (length == 0 || length >= room) {
    out->path[0] = '\0';
    return false;
  }

  // The PE headers at the module's base: the DOS header names where the NT
  // headers start; the section table follows the optional header.
  const uintptr_t base = reinterpret_cast<uintptr_t>(module);
  IMAGE_DOS_HEADER dos;
  if (!ReadOwnMemory(base, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
  const uintptr_t nt = base + static_cast<uintptr_t>(dos.e_lfanew);
  DWORD signature = 0;
  IMAGE_FILE_HEADER file;
  if (!ReadOwnMemory(nt, &signature, sizeof(signature)) || signature != IMAGE_NT_SIGNATURE ||
      !ReadOwnMemory(nt + sizeof(signature), &file, sizeof(file)))
    return false;
  const uintptr_t sections = nt + sizeof(signature) + sizeof(file) + file.SizeOfOptionalHeader;
  const uint64_t relative = address - base;
  for (WORD i = 0; i < file.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section;
    if (!ReadOwnMemory(sections + i * sizeof(section), &section, sizeof(section))) return false;
    uint64_t start = section.VirtualAddress;
    uint64_t size = section.Misc.VirtualSize > section.SizeOfRawData ? section.Misc.VirtualSize
                                                                     : section.SizeOfRawData;
    if (start <= relative && relative <= start + size) {
      out->section = i + 1u;
      out->offset = relative - start;
      return true;
    }
  }
  return false;
}

bool Win32ProcessMemory::ReadWritableWords(uintptr_t address, uint64_t* words, size_t count) {
  size_t size = count * sizeof(uint64_t);
  return RangeIsWritable(address, size) && ReadOwnMemory(address, words, size);
}

bool Win32ProcessMemory::ReadWords(uintptr_t address, uint64_t* words, size_t count) {
  return ReadOwnMemory(address, words, count * sizeof(uint64_t));
}

bool ReadProgramPath(char* buffer, size_t size) {
  if (size == 0) return false;
  DWORD room = size < MAX_PATH ? static_cast<DWORD>(size) : MAX_PATH;
  DWORD length = ::GetModuleFileNameA(nullptr, buffer, room);
  if (length == 0 || length >= room) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace lumisto::platform
