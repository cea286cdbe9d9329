// /proc/self/maps, one mapping a line:
//
//   <start hex>-<end hex> <perms rwxp> <offset> <dev> <inode> [<path>]
//
// Only the range and the permission letters are read; the line is taken a
// byte at a time, so that no line length can overrun a buffer.
#include "platform/posix/process_memory.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstring>

namespace lumisto::platform {

namespace {

struct LocateQuery {
  uintptr_t address;
  ModuleLocation* out;
  bool found;
};

void CopyText(char* to, size_t size, const char* from) {
  size_t n = strnlen(from, size - 1);
  memcpy(to, from, n);
  to[n] = '\0';
}

int LocateInModule(struct dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* query = static_cast<LocateQuery*>(data);
  unsigned segment = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    ++segment;
    uintptr_t start = info->dlpi_addr + header.p_vaddr;
    uint64_t size = header.p_memsz > header.p_filesz ? header.p_memsz : header.p_filesz;
    if (query->address < start || query->address - start >= size) continue;
    query->out->section = segment;
    query->out->offset = query->address - start;
    const char* name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0') {
      // The program itself is listed without a name.
      if (!ReadProgramPath(query->out->path, sizeof(query->out->path))) query->out->path[0] = '\0';
    } else {
      CopyText(query->out->path, sizeof(query->out->path), name);
    }
    query->found = true;
    return 1;
  }
  return 0;
}

struct Permissions {
  bool readable;
  bool writable;
};

// Whether [address, address + size) lies wholly in mappings with the wanted
// permissions. Adjacent mappings that both qualify count as one.
bool RangeHasPermissions(uintptr_t address, size_t size, Permissions wanted) {
  if (size == 0 || address + size < address) return false;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uintptr_t need = address;  // first byte still to be covered
  const uintptr_t end = address + size;
  char chunk[4096];
  uintptr_t start = 0, stop = 0;
  int field = 0;  // 0 start, 1 end, 2 permissions, 3 rest of the line
  int letter = 0;
  bool r = false, w = false;
  bool done = false;
  ssize_t n;
  while (!done && (n = read(fd, chunk, sizeof(chunk))) > 0) {
    for (ssize_t i = 0; i < n && !done; ++i) {
      char c = chunk[i];
      if (c == '\n') {
        bool ok = (!wanted.readable || r) && (!wanted.writable || w);
        if (start <= need && need < stop) {
          if (!ok)
            done = true;
          else
            need = stop;
          if (need >= end) done = true;
        }
        start = stop = 0;
        field = letter = 0;
        r = w = false;
        continue;
      }
      if (field == 0 || field == 1) {
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (digit >= 0) {
          uintptr_t& value = field == 0 ? start : stop;
          value = value * 16 + static_cast<uintptr_t>(digit);
        } else {
          ++field;  // '-' after the start, ' ' after the end
        }
      } else if (field == 2) {
        if (c == ' ') {
          field = 3;
        } else {
          if (letter == 0) r = (c == 'r');
          if (letter == 1) w = (c == 'w');
          ++letter;
        }
      }
    }
  }
  close(fd);
  return need >= end;
}

// Reads memory already known to be mapped; the sanitizers must not take a
// stack's inner red zones for an error here.
__attribute__((no_sanitize("address", "hwaddress"))) void CopyWords(uintptr_t address,
                                                                    uint64_t* words, size_t count) {
  const volatile uint64_t* source = reinterpret_cast<const volatile uint64_t*>(address);
  for (size_t i = 0; i < count; ++i) words[i] = source[i];
}

}  // namespace

bool PosixProcessMemory::LocateAddress(uintptr_t address, ModuleLocation* out) {
  LocateQuery query{address, out, false};
  dl_iterate_phdr(&LocateInModule, &query);
  return query.found;
}

bool PosixProcessMemory::ReadWritableWords(uintptr_t address, uint64_t* words, size_t count) {
  if (!RangeHasPermissions(address, count * sizeof(uint64_t), {true, true})) return false;
  CopyWords(address, words, count);
  return true;
}

bool PosixProcessMemory::ReadWords(uintptr_t address, uint64_t* words, size_t count) {
  if (!RangeHasPermissions(address, count * sizeof(uint64_t), {true, false})) return false;
  CopyWords(address, words, count);
  return true;
}

bool ReadProgramPath(char* buffer, size_t size) {
  if (size == 0) return false;
  ssize_t n = readlink("/proc/self/exe", buffer, size);
  if (n <= 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = '\0';
    return false;
  }
  buffer[n] = '\0';
  return true;
}

}  // namespace lumisto::platform
