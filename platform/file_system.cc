#include "platform/file_system.h"

namespace lumisto::platform {

std::string TemporaryPathFor(const std::string& path) { return path + ".tmp"; }

}  // namespace lumisto::platform
