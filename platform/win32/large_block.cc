#include "platform/large_block.h"

namespace lumisto::platform {

// Windows backs memory with large pages only when it is allocated so
// (VirtualAlloc with MEM_LARGE_PAGES, by an account holding the privilege to
// lock pages in memory); a block the heap already gave out cannot be moved
// onto them. The hint is taken and nothing changes.
void AdviseLargeBlock(void* /*block*/, size_t /*size*/) {}

}  // namespace lumisto::platform
