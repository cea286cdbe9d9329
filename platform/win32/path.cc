#include "platform/path.h"

namespace lumisto::platform {

const char kPathSeparator = '\\';

}  // namespace lumisto::platform
