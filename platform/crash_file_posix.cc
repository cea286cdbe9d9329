#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/crash_file.h"

namespace lumisto::platform {

int OpenFileForAppend(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

int CreateFileForWriting(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

bool WriteFully(int file, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(file, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CloseFile(int file) {
  if (file >= 0) close(file);
}

int64_t CurrentTimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

void PauseMilliseconds(uint32_t ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

}  // namespace lumisto::platform
