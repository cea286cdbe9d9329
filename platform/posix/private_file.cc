#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumisto::platform {

bool IsPrivateFile(const std::string& path, std::string* reason) {
  // Opened first and looked at through the descriptor, so that what is
  // checked is what could be read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *reason = std::string("it cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  int statResult = ::fstat(fd, &st);
  int statError = errno;
  ::close(fd);
  if (statResult != 0) {
    *reason = std::string("it cannot be read: ") + std::strerror(statError);
    return false;
  }
  char text[96];
  if (!S_ISREG(st.st_mode)) {
    *reason = "it is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    std::snprintf(text, sizeof text, "it belongs to user %u, not to the agent's user %u",
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()));
    *reason = text;
  } else if ((st.st_mode & 077) != 0) {
    std::snprintf(text, sizeof text, "other users have rights to it (mode %04o)",
                  static_cast<unsigned>(st.st_mode & 07777));
    *reason = text;
  } else {
    return true;
  }
  return false;
}

}  // namespace lumisto::platform
