// Files that hold a secret (the network account's password): only the
// agent's own user may read them.
#pragma once

#include <string>

namespace lumisto::platform {

// True when `path` is a regular file owned by this process's user, that
// this process can read, and that grants nothing to its group or to others
// (mode 0600 or 0400). Otherwise false, with the reason in `*reason`
// ("it can be read by other users (mode 0644)").
bool IsPrivateFile(const std::string& path, std::string* reason);

}  // namespace lumisto::platform
