// The simulated network's file: read again whenever it changes, so that
// sessions can be opened and closed while the agent runs.
#include <cstdio>
#include <vector>

#include "base/event_sink.h"
#include "netapi/simulated/simulated_network.h"

namespace lumisto::netapi {

using namespace platform;

namespace {
// A file that keeps changing while it is read is read again, this many
// times in all, before the call goes on without a network.
constexpr int kReadAttempts = 3;
}  // namespace

SimulatedNetApi::SimulatedNetApi(std::string path, FileSystem& files, EventSink& events)
    : path_(std::move(path)), files_(files), events_(events) {}

std::shared_ptr<const SimulatedNetwork> SimulatedNetApi::Current() {
  if (path_.empty()) return nullptr;
  MutexLock lock(&mu_);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    FileStamp before = files_.Stamp(path_);
    if (known_ && before == state_) return network_;

    std::vector<uint8_t> content;
    std::string error;
    bool read = files_.ReadFile(path_, &content, &error) == FileReadResult::kOk;
    // A file replaced or written while it was read is read again, so that a
    // half-written file is never taken, nor reported, as the new state.
    if (!(files_.Stamp(path_) == before)) continue;

    auto network = std::make_shared<SimulatedNetwork>();
    std::string text(content.begin(), content.end());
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

}  // namespace lumisto::netapi
