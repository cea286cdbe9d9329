// A network for the directory and discovery tests: the simulated network's
// answers (FakeNetApi), with scripted results put in front of the browser
// and directory calls, and a count of the calls. The buffers those calls
// hand out count in FakeNetApi::Outstanding() with the sessions'.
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

  platform::NetStatus NetServerEnum(const char16_t* serverName, uint32_t level,
                                    platform::ServerInfo101** buffer, uint32_t prefMaxLength,
                                    uint32_t* entriesRead, uint32_t* totalEntries,
                                    uint32_t serverType, const char16_t* domain,
                                    uint32_t* resumeHandle) override {
    {
      MutexLock lock(&mu_);
      resumes_.push_back(resumeHandle ? *resumeHandle : 0);
    }
    platform::NetStatus scripted;
    if (Scripted(kServerEnum, &scripted)) {
      *buffer = nullptr;
      *entriesRead = *totalEntries = 0;
      return scripted;
    }
    platform::NetStatus result =
        ModelNetApi::NetServerEnum(serverName, level, buffer, prefMaxLength, entriesRead,
                                   totalEntries, serverType, domain, resumeHandle);
    HandedOut(*buffer);
    return result;
  }
  platform::NetStatus NetQueryDisplayInformation(const char16_t* serverName, uint32_t level,
                                                 uint32_t index, uint32_t entriesRequested,
                                                 uint32_t prefMaxLength,
                                                 uint32_t* returnedEntryCount,
                                                 void** sortedBuffer) override {
    platform::NetStatus scripted;
    if (Scripted(kDisplay, &scripted)) {
      *sortedBuffer = nullptr;
      *returnedEntryCount = 0;
      return scripted;
    }
    platform::NetStatus result =
        ModelNetApi::NetQueryDisplayInformation(serverName, level, index, entriesRequested,
                                                prefMaxLength, returnedEntryCount, sortedBuffer);
    HandedOut(*sortedBuffer);
    return result;
  }
  platform::NetStatus NetUserGetGroups(const char16_t* serverName, const char16_t* userName,
                                       uint32_t level, platform::GroupUsersInfo0** buffer,
                                       uint32_t prefMaxLength, uint32_t* entriesRead,
                                       uint32_t* totalEntries) override {
    platform::NetStatus scripted;
    if (Scripted(kUserGroups, &scripted)) {
      *buffer = nullptr;
      *entriesRead = *totalEntries = 0;
      return scripted;
    }
    platform::NetStatus result = ModelNetApi::NetUserGetGroups(
        serverName, userName, level, buffer, prefMaxLength, entriesRead, totalEntries);
    HandedOut(*buffer);
    return result;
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
