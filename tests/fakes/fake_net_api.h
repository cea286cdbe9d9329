// A network for tests: the simulated network's answers over a description
// the test sets directly, plus scripted results for session calls and a
// record of the session calls made.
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
  void ScriptSessionResults(const std::string& controller,
                            std::vector<platform::NetStatus> results) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& script = scripts_[controller];
    script.insert(script.end(), results.begin(), results.end());
  }

  platform::NetStatus NetSessionEnum(const std::string& server, uint32_t* resume,
                                     std::vector<platform::Session>* out) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++sessionCalls_;
      lastResumeHandles_.push_back(*resume);
      auto it = scripts_.find(server);
      if (it != scripts_.end() && !it->second.empty()) {
        platform::NetStatus scripted = it->second.front();
        it->second.pop_front();
        if (scripted != platform::kNerrSuccess) {
          out->clear();
          return scripted;
        }
      }
    }
    return ModelNetApi::NetSessionEnum(server, resume, out);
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

 protected:
  std::shared_ptr<const netapi::SimulatedNetwork> Current() override {
    std::lock_guard<std::mutex> lock(mu_);
    return network_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const netapi::SimulatedNetwork> network_;
  std::map<std::string, std::deque<platform::NetStatus>> scripts_;
  int sessionCalls_ = 0;
  std::vector<uint32_t> lastResumeHandles_;
};

}  // namespace lumisto::testing
