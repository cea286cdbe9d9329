// The simulated network's file: read again whenever it changes, so that
// sessions can be opened and closed while the agent runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/simulated_network.h"
// Only the EventSink interface is used, never the service library itself.
#include "service/event_sink.h"

namespace lumisto::platform {

namespace {
// A file that keeps changing while it is read is read again, this many
// times in all, before the call goes on without a network.
constexpr int kReadAttempts = 3;
}  // namespace

SimulatedNetApi::SimulatedNetApi(std::string path, EventSink& events)
    : path_(std::move(path)), events_(events) {}

SimulatedNetApi::FileState SimulatedNetApi::Stat(const std::string& path) {
  FileState s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

bool SimulatedNetApi::ReadFile(const std::string& path, std::string* text, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  text->clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::shared_ptr<const SimulatedNetwork> SimulatedNetApi::Current() {
  if (path_.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    FileState before = Stat(path_);
    if (known_ && before == state_) return network_;

    std::string text, error;
    bool read = ReadFile(path_, &text, &error);
    // A file replaced or written while it was read is read again, so that a
    // half-written file is never taken, nor reported, as the new state.
    if (!(Stat(path_) == before)) continue;

    auto network = std::make_shared<SimulatedNetwork>();
    if (read && !ParseSimulatedNetwork(text, network.get(), &error)) read = false;
    known_ = true;
    state_ = before;
    if (read) {
      network_ = std::move(network);
    } else {
      network_ = nullptr;
      // Cut to 255 characters, as the agent's messages are.
      char message[256];
      std::snprintf(message, sizeof message, "Simulated network file %s unreadable: %s",
                    path_.c_str(), error.c_str());
      events_.LogEvent(kEventWarning, message);
    }
    return network_;
  }
  return nullptr;
}

}  // namespace lumisto::platform
