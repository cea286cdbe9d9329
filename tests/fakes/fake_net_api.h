// A network for tests: the simulated network's answers over a description
// the test sets directly, plus scripted results for session calls and a
// count of the buffers handed out and freed.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netapi/simulated/simulated_network.h"

namespace lumisto::testing {

class FakeNetApi : public netapi::ModelNetApi {
 public:
  // Without a network every call fails as when nothing answers.
  void Set(netapi::SimulatedNetwork network) {
    network.Index();
    std::lock_guard<std::mutex> lock(mu_);
    network_ = std::make_shared<const netapi::SimulatedNetwork>(std::move(network));
  }
  void SetAbsent() {
    std::lock_guard<std::mutex> lock(mu_);
    network_ = nullptr;
  }
  // The next NetSessionEnum calls to `controller` answer these results in
  // turn; a 0 answers from the network as usual. Once used up, every call
  // answers from the network.
  void ScriptSessionResults(const std::u16string& controller,
                            std::vector<platform::NetStatus> results) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& script = scripts_[controller];
    script.insert(script.end(), results.begin(), results.end());
  }

  platform::NetStatus NetSessionEnum(const char16_t* serverName, const char16_t* clientName,
                                     const char16_t* userName, uint32_t level,
                                     platform::SessionInfo502** buffer, uint32_t prefMaxLength,
                                     uint32_t* entriesRead, uint32_t* totalEntries,
                                     uint32_t* resumeHandle) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++sessionCalls_;
      lastResumeHandles_.push_back(resumeHandle ? *resumeHandle : 0);
      auto it = scripts_.find(serverName ? serverName : u"");
      if (it != scripts_.end() && !it->second.empty()) {
        platform::NetStatus scripted = it->second.front();
        it->second.pop_front();
        if (scripted != platform::kNerrSuccess) {
          *buffer = nullptr;
          *entriesRead = *totalEntries = 0;
          return scripted;
        }
      }
    }
    platform::NetStatus result =
        ModelNetApi::NetSessionEnum(serverName, clientName, userName, level, buffer, prefMaxLength,
                                    entriesRead, totalEntries, resumeHandle);
    HandedOut(*buffer);
    return result;
  }
  platform::NetStatus NetApiBufferFree(void* buffer) override {
    if (buffer != nullptr) {
      std::lock_guard<std::mutex> lock(mu_);
      --outstanding_;
    }
    return ModelNetApi::NetApiBufferFree(buffer);
  }

  int SessionCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    return sessionCalls_;
  }
  // The resume handle passed to each NetSessionEnum call, in order.
  std::vector<uint32_t> ResumeHandles() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastResumeHandles_;
  }
  // Buffers handed out (by the calls that count them) and not yet freed.
  int Outstanding() {
    std::lock_guard<std::mutex> lock(mu_);
    return outstanding_;
  }

 protected:
  std::shared_ptr<const netapi::SimulatedNetwork> Current() override {
    std::lock_guard<std::mutex> lock(mu_);
    return network_;
  }
  // Counts a buffer a call hands out (null: none), until it is freed.
  void HandedOut(const void* buffer) {
    if (buffer == nullptr) return;
    std::lock_guard<std::mutex> lock(mu_);
    ++outstanding_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const netapi::SimulatedNetwork> network_;
  std::map<std::u16string, std::deque<platform::NetStatus>> scripts_;
  int sessionCalls_ = 0;
  int outstanding_ = 0;
  std::vector<uint32_t> lastResumeHandles_;
};

}  // namespace lumisto::testing
