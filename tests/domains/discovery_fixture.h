// Domain discovery over fakes: a configuration the test sets, a clock whose
// sleeps end when the test says, real threads that can be joined, a
// network the test describes (with scripted results where the description
// cannot say it), and a record of what was reported.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "domains/domain_discovery.h"
#include "tests/domains/domains_test_base.h"
#include "tests/domains/scripted_net.h"
#include "tests/fakes/gated_clock.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::testing {

class DiscoveryFixture : public DomainsTestBase<GatedClock, ScriptedNet> {
 protected:
  DiscoveryFixture() { SetConfig(0, 0); }
  // Every thread must end before the objects it uses go away.
  ~DiscoveryFixture() override {
    discovery_.Stop();
    clock_.Open();
    threads_.JoinAll();
  }

  void SetConfig(int32_t domInterval, int domMode, int32_t dcqInterval = 0) {
    CAgentConfig::Values v;
    v.domInterval = domInterval;
    v.domMode = domMode;
    v.dcqInterval = dcqInterval;
    config_.SetForTest(v);
  }

  // A controller of `domain` answering these users, groups and memberships.
  static netapi::SimulatedController Dc(
      std::string name, std::string domain, std::vector<std::string> users = {},
      std::vector<std::string> groups = {},
      std::map<std::string, std::vector<std::string>> memberOf = {}) {
    netapi::SimulatedController c;
    c.name = std::move(name);
    c.domain = std::move(domain);
    c.users = std::move(users);
    c.groups = std::move(groups);
    c.memberOf = std::move(memberOf);
    return c;
  }
  // A controller of `domain` that answers every call with `status`.
  static netapi::SimulatedController Failing(std::string name, std::string domain,
                                             platform::NetStatus status) {
    netapi::SimulatedController c = Dc(std::move(name), std::move(domain));
    c.sessionStatus = c.usersStatus = c.groupsStatus = c.userGroupsStatus = status;
    return c;
  }
  // Adds the controllers of the network to the list, in its order, each
  // under its own domain.
  void AddAll(const std::vector<netapi::SimulatedController>& controllers) {
    for (const auto& c : controllers) discovery_.AddController(c.domain, c.name, false);
  }

  // The reply text of a directory call: its bytes before the NUL; "<false>"
  // when it failed. Checks that the count includes the NUL and only it.
  template <typename Call>
  static std::string Reply(Call call) {
    OwnedBytes text;
    size_t length = 0;
    if (!call(&text, &length)) return "<false>";
    EXPECT_GT(length, 0u);
    if (length == 0) return "<empty>";
    std::string s(reinterpret_cast<const char*>(text.get()), length);
    EXPECT_EQ(s.back(), '\0');
    s.pop_back();
    EXPECT_EQ(s.find('\0'), std::string::npos);
    return s;
  }
  std::string Users() {
    return Reply([&](OwnedBytes* t, size_t* n) { return discovery_.GetUsers(t, n); });
  }
  std::string Groups() {
    return Reply([&](OwnedBytes* t, size_t* n) { return discovery_.GetGroups(t, n); });
  }
  std::string UserGroups(const char* account) {
    return Reply([&](OwnedBytes* t, size_t* n) { return discovery_.GetUserGroups(account, t, n); });
  }

  std::string Summary() { return ListSummary(discovery_.List()); }
  // Empties the list, as before a discovery pass of its own.
  void ClearList() {
    RecursiveMutexLock lock(&discovery_.List().Lock());
    discovery_.List().Clear();
  }
  std::string ListFile() {
    std::ifstream in(listPath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir_;
  std::string listPath_ = dir_.PathOf("dcenums.txt");
  DomainDiscovery discovery_{services_, listPath_};
};

}  // namespace lumisto::testing
