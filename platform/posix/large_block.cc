#include "platform/large_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lumisto::platform {

void AdviseLargeBlock(void* block, size_t size) {
  if (block == nullptr || size < kLargeBlockMinimum) return;
  // The advice takes whole pages: those that lie entirely inside the block.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
  if (end <= begin) return;
  // Refused where the system has no large pages for processes: nothing
  // changes then.
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace lumisto::platform
