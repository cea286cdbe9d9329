// A name service for tests: answers from a table, counts the questions, and
// can run a hook inside each call (to act while a resolution is under way).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/name_service.h"

namespace lumisto::testing {

class FakeNameService : public platform::NameService {
 public:
  bool ResolveIpv4(const char* name, uint32_t* address) override {
    std::function<void(const std::string&)> hook;
    std::vector<uint32_t> addresses;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++calls_[Lower(name)];
      hook = hook_;
      auto it = table_.find(Lower(name));
      if (it != table_.end()) addresses = it->second;
    }
    if (hook) hook(name);
    if (addresses.empty()) return false;
    *address = addresses.front();
    return true;
  }

  int GetHostName(char* name, int nameLength) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (name == nullptr || nameLength <= 0 ||
        hostName_.size() + 1 > static_cast<size_t>(nameLength))
      return -1;
    hostName_.copy(name, hostName_.size());
    name[hostName_.size()] = '\0';
    return 0;
  }
  void SetHostName(std::string name) {
    std::lock_guard<std::mutex> lock(mu_);
    hostName_ = std::move(name);
  }

  // Names compare without regard to letter case, as host names do. An
  // empty list removes the name.
  void Set(const std::string& name, std::vector<uint32_t> addresses) {
    std::lock_guard<std::mutex> lock(mu_);
    if (addresses.empty())
      table_.erase(Lower(name));
    else
      table_[Lower(name)] = std::move(addresses);
  }
  int Calls(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[Lower(name)];
  }
  int TotalCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [name, count] : calls_) n += count;
    return n;
  }
  // Runs inside every resolution, outside the fake's own lock.
  void SetHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }

 private:
  static std::string Lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
  std::mutex mu_;
  std::map<std::string, std::vector<uint32_t>> table_;
  std::map<std::string, int> calls_;
  std::function<void(const std::string&)> hook_;
  std::string hostName_ = "localhost";
};

}  // namespace lumisto::testing
