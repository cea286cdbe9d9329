// The simulated network's file: read again whenever it changes, so that
// sessions can be opened and closed while the agent runs.
#include <cstdio>
#include <vector>

#include "base/event_sink.h"
#include "netapi/simulated/simulated_network.h"

namespace lumisto::netapi {

using namespace platform;

namespace {
// A file that keeps being written in place while it is read is read again,
// this many times in all, before the call goes on without a network.
constexpr int kReadAttempts = 3;

bool SameFile(const FileStamp& a, const FileStamp& b) {
  return a.exists && b.exists && a.volume == b.volume && a.file == b.file;
}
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
    FileStamp read;
    bool ok = files_.ReadFile(path_, &content, &error, &read) == FileReadResult::kOk;
    FileStamp after = files_.Stamp(path_);
    FileStamp version;
    if (read.exists) {
      // The content is the version `read` names, whatever replaced it since
      // (the next call reads that one), unless that same file was written
      // in place meanwhile: then it may be half written, and is read again.
      if (SameFile(after, read) && !(after == read)) continue;
      version = read;
    } else {
      // Nothing was read: the failure is the path's, if the path kept its
      // file meanwhile.
      if (!(after == before)) continue;
      version = before;
    }

    auto network = std::make_shared<SimulatedNetwork>();
    std::string text(content.begin(), content.end());
    if (ok && !ParseSimulatedNetwork(text, network.get(), &error)) ok = false;
    known_ = true;
    state_ = version;
    if (ok) {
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

std::unique_ptr<platform::NetApi> MakeSimulatedNetApi(const NetworkSettings& settings,
                                                      const BackendServices& services) {
  return std::make_unique<SimulatedNetApi>(settings.simulatedNetwork, services.files,
                                           services.events);
}

}  // namespace lumisto::netapi
