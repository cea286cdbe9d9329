// What the connection workers ask for the user and group lists (request
// types 1, 2 and 5). The domain directory implements it; until there is one
// the workers answer those requests with the failure reply.
#pragma once

#include <cstddef>

#include "cache/byte_buffer.h"

namespace lumisto {

class Directory {
 public:
  virtual ~Directory() = default;
  // Each returns true with a newly allocated text (its bytes and their
  // count, terminating NUL included) that the caller frees, or false.
  // Called from any number of workers at once: implementations lock.
  virtual bool GetUsers(OwnedBytes* text, size_t* length) = 0;
  virtual bool GetGroups(OwnedBytes* text, size_t* length) = 0;
  virtual bool GetUserGroups(const char* account, OwnedBytes* text, size_t* length) = 0;
};

}  // namespace lumisto
