// The local machine's host name, as the sockets layer knows it.
#pragma once

#include <string>

namespace lumisto::platform {

// False when the system does not say.
bool LocalHostName(std::string* name);

}  // namespace lumisto::platform
