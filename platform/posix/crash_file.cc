#include "platform/crash_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace lumisto::platform {

FileHandle StandardErrorFile() { return STDERR_FILENO; }

FileHandle OpenFileForAppend(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

FileHandle CreateFileForWriting(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

bool WriteFully(FileHandle file, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(static_cast<int>(file), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CloseFile(FileHandle file) {
  if (file >= 0) close(static_cast<int>(file));
}

bool RemoveFile(const char* path) { return unlink(path) == 0; }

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
