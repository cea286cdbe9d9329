// A network for the directory and discovery tests: the simulated network's
// answers (FakeNetApi), with scripted results put in front of the browser
// and directory calls, and a count of the calls.
#pragma once

#include <deque>

#include "base/mutex.h"
#include "tests/fakes/fake_net_api.h"

namespace lumisto::testing {

class ScriptedNet : public FakeNetApi {
 public:
  enum Call { kServerEnum, kDisplay, kUserGroups, kCalls };

  // The next calls of that kind answer these results in turn, without
  // entries; a 0 answers from the network as usual.
  void Script(Call call, std::vector<platform::NetStatus> results) {
    MutexLock lock(&mu_);
    scripts_[call].insert(scripts_[call].end(), results.begin(), results.end());
  }
  int Calls(Call call) {
    MutexLock lock(&mu_);
    return calls_[call];
  }
  // The resume handle each NetServerEnum call was given, in order.
  std::vector<uint32_t> ServerEnumResumeHandles() {
    MutexLock lock(&mu_);
    return resumes_;
  }

  platform::NetStatus NetServerEnum(uint32_t serverType, const std::string& domain,
                                    uint32_t* resume, std::vector<platform::Server>* out) override {
    {
      MutexLock lock(&mu_);
      resumes_.push_back(*resume);
    }
    platform::NetStatus scripted;
    if (Scripted(kServerEnum, &scripted)) {
      out->clear();
      return scripted;
    }
    return ModelNetApi::NetServerEnum(serverType, domain, resume, out);
  }
  platform::NetStatus NetQueryDisplayInformation(
      const std::string& server, platform::DisplayKind kind, uint32_t index,
      uint32_t entriesRequested, std::vector<platform::DisplayEntry>* out) override {
    platform::NetStatus scripted;
    if (Scripted(kDisplay, &scripted)) {
      out->clear();
      return scripted;
    }
    return ModelNetApi::NetQueryDisplayInformation(server, kind, index, entriesRequested, out);
  }
  platform::NetStatus NetUserGetGroups(const std::string& server, const std::string& user,
                                       std::vector<std::string>* groups) override {
    platform::NetStatus scripted;
    if (Scripted(kUserGroups, &scripted)) {
      groups->clear();
      return scripted;
    }
    return ModelNetApi::NetUserGetGroups(server, user, groups);
  }

 private:
  // Counts the call; true with the scripted result when one is due.
  bool Scripted(Call call, platform::NetStatus* result) {
    MutexLock lock(&mu_);
    ++calls_[call];
    auto& script = scripts_[call];
    if (script.empty()) return false;
    *result = script.front();
    script.pop_front();
    return *result != platform::kNerrSuccess;
  }

  Mutex mu_;
  std::deque<platform::NetStatus> scripts_[kCalls] GUARDED_BY(mu_);
  int calls_[kCalls] GUARDED_BY(mu_) = {};
  std::vector<uint32_t> resumes_ GUARDED_BY(mu_);
};

}  // namespace lumisto::testing
