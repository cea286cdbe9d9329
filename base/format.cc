#include "base/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace lumisto {

std::string FormatBounded(size_t bufferSize, const char* format, ...) {
  if (bufferSize == 0) return std::string();
  std::vector<char> buffer(bufferSize);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer.data(), bufferSize, format, args);
  va_end(args);
  if (n < 0) return std::string();
  return std::string(buffer.data());
}

}  // namespace lumisto
