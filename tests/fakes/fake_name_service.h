// A name service for tests: answers from a table of names and a table of
// IPv6 addresses' names, counts the questions, and can run a hook inside
// each call (to act while a resolution is under way).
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

  bool ReverseLookupIpv6(const platform::Ipv6Address& address, std::string* name) override {
    std::function<void(const std::string&)> hook;
    std::string found;
    const std::string text = platform::FormatIPv6(address);
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++reverseCalls_[text];
      hook = hook_;
      auto it = reverse_.find(text);
      if (it != reverse_.end()) found = it->second;
    }
    if (hook) hook(text);
    if (found.empty()) return false;
    *name = found;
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
  // The name the IPv6 address `address` (text form) belongs to; an empty
  // name removes it.
  void SetReverse(const std::string& address, const std::string& name) {
    platform::Ipv6Address parsed;
    if (!platform::ParseIPv6(address, &parsed)) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (name.empty())
      reverse_.erase(platform::FormatIPv6(parsed));
    else
      reverse_[platform::FormatIPv6(parsed)] = name;
  }
  int Calls(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[Lower(name)];
  }
  // Reverse look-ups of the IPv6 address `address` (text form).
  int ReverseCalls(const std::string& address) {
    platform::Ipv6Address parsed;
    if (!platform::ParseIPv6(address, &parsed)) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    return reverseCalls_[platform::FormatIPv6(parsed)];
  }
  // Every question, forward and reverse.
  int TotalCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [name, count] : calls_) n += count;
    for (const auto& [address, count] : reverseCalls_) n += count;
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
  std::map<std::string, std::string> reverse_;  // by the address's short text
  std::map<std::string, int> reverseCalls_;
  std::function<void(const std::string&)> hook_;
  std::string hostName_ = "localhost";
};

}  // namespace lumisto::testing
