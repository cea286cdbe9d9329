#include "platform/local_time.h"

#include <ctime>

namespace lumisto::platform {

std::string FormatLocalTime(uint32_t secondsSince1970) {
  const std::time_t t = static_cast<std::time_t>(secondsSince1970);
  const std::tm* local = std::localtime(&t);
  char text[64];
  if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", local) == 0)
    return std::to_string(secondsSince1970);
  return text;
}

}  // namespace lumisto::platform
