// Large blocks of memory filled soon after they are allocated: the logon
// cache's index and records as start-up loads them, a file read whole, a
// reply of many megabytes.
//
// Every page of a new block costs a fault when it is first written, and on
// virtual machines a fault can cost more than the writing itself. Where the
// system can back a block with large pages, it is asked to, so that filling
// it takes a small fraction of the faults. A hint only: it may be given for
// any block, and changes nothing that the program sees.
#pragma once

#include <cstddef>

namespace lumisto::platform {

// Blocks smaller than this are left alone: they hold too few large pages
// to gain anything.
inline constexpr size_t kLargeBlockMinimum = 4u << 20;

void AdviseLargeBlock(void* block, size_t size);

}  // namespace lumisto::platform
