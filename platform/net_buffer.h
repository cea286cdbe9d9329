// The blocks that the network management and security policy calls hand to
// their callers: records of one fixed size, one after another, followed by
// the texts they point to, all in one allocation that the caller frees with
// one call (NetApiBufferFree, LsaFreeMemory).
//
//   offset 0                      count records of recordSize bytes, zeroed
//   count * recordSize            each text as UTF-16 code units and a NUL
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace lumisto::platform {

// Allocates a block for `count` records of `recordSize` bytes followed by a
// copy of each of `texts`. `*textCopies` receives a pointer to each copy, in
// the order of `texts`, for the caller to store in its records. Null when
// `count` is 0 or memory is exhausted.
void* AllocateNetBuffer(size_t recordSize, size_t count,
                        const std::vector<std::u16string_view>& texts,
                        std::vector<char16_t*>* textCopies);

// Frees a block of AllocateNetBuffer; null is allowed.
void FreeNetBuffer(void* buffer);

}  // namespace lumisto::platform
