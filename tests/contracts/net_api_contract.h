// What every network management backend promises its callers (session
// polling, discovery, the directory), as a typed test suite: the answers,
// their texts in UTF-8, and paging. A backend's tests instantiate
// it with a harness that makes the backend answer for a described network:
//
//   struct Harness {
//     // The backend, answering for the network `description` (the simulated
//     // network's JSON, whose pageSize splits every enumeration into calls
//     // of at most that many records).
//     platform::NetApi& Serve(const std::string& description);
//   };
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/netapi.h"

namespace lumisto::testing {

template <typename Harness>
class NetApiContract : public ::testing::Test {
 protected:
  // Two controllers of CORP, one of LAB; five sessions and five users on
  // DC1, some names beyond ASCII; answers two records at a time. The
  // simulated network's own description (netapi/simulated/simulated_network.h).
  static std::string Network() {
    return R"({
      "pageSize": 2,
      "trustedDomains": { "names": ["CORP", "LAB", "TÉST"] },
      "controllers": [
        { "name": "DC1", "domain": "CORP",
          "sessions": [ { "user": "usera", "client": "WSa" }, { "user": "山田", "client": "WSb" },
                        { "user": "userc", "client": "WSc" }, { "user": "José", "client": "WSd" },
                        { "user": "usere", "client": "WSé" } ],
          "users": ["usera", "山田", "userc", "José", "usere"],
          "memberOf": { "usera": ["G1", "Grüppe", "G3"] } },
        { "name": "DC2", "domain": "CORP", "type": 16 },
        { "name": "LABDC", "domain": "LAB" }
      ]
    })";
  }
  Harness harness_;
};

TYPED_TEST_SUITE_P(NetApiContract);

TYPED_TEST_P(NetApiContract, SessionsPageWithTheResumeHandle) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  std::vector<std::string> sessions;
  uint32_t resume = 0;
  std::vector<platform::Session> page;
  platform::NetStatus result;
  int calls = 0;
  do {
    result = net.NetSessionEnum("DC1", &resume, &page);
    ASSERT_TRUE(result == platform::kNerrSuccess || result == platform::kErrorMoreData);
    for (const auto& s : page) sessions.push_back(s.user + "@" + s.client);
    ASSERT_LT(++calls, 10);
  } while (result == platform::kErrorMoreData);
  EXPECT_EQ(sessions, (std::vector<std::string>{"usera@WSa", "山田@WSb", "userc@WSc", "José@WSd",
                                                "usere@WSé"}));
  EXPECT_EQ(resume, 0u);
  // Leading backslashes name the same controller.
  resume = 0;
  EXPECT_TRUE(net.NetSessionEnum("\\\\DC1", &resume, &page) == platform::kErrorMoreData);
  EXPECT_EQ(page.size(), 2u);
}

TYPED_TEST_P(NetApiContract, UnknownControllerDoesNotAnswer) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  std::vector<platform::Session> sessions{{"left", "over"}};
  uint32_t resume = 0;
  EXPECT_EQ(net.NetSessionEnum("NODC", &resume, &sessions), platform::kErrorBadNetpath);
  EXPECT_TRUE(sessions.empty());
  std::vector<std::string> groups{"left over"};
  EXPECT_EQ(net.NetUserGetGroups("\\\\NODC", "usera", &groups), platform::kErrorBadNetpath);
  EXPECT_TRUE(groups.empty());
}

TYPED_TEST_P(NetApiContract, UsersPageFromTheNextIndex) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  std::vector<std::string> users;
  uint32_t index = 0;
  std::vector<platform::DisplayEntry> page;
  platform::NetStatus result;
  int calls = 0;
  do {
    result = net.NetQueryDisplayInformation("\\\\DC1", platform::DisplayKind::kUsers, index, 1000,
                                            &page);
    ASSERT_TRUE(result == platform::kNerrSuccess || result == platform::kErrorMoreData);
    for (const auto& entry : page) {
      users.push_back(entry.name);
      index = entry.nextIndex;
    }
    ASSERT_LT(++calls, 10);
  } while (result == platform::kErrorMoreData);
  EXPECT_EQ(users, (std::vector<std::string>{"usera", "山田", "userc", "José", "usere"}));
}

TYPED_TEST_P(NetApiContract, UserGroupsAndUnknownUser) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  std::vector<std::string> groups;
  platform::NetStatus result = net.NetUserGetGroups("\\\\DC1", "usera", &groups);
  // A split answer gives its first records with 234.
  ASSERT_TRUE(result == platform::kNerrSuccess || result == platform::kErrorMoreData);
  ASSERT_EQ(groups.size(), result == platform::kNerrSuccess ? 3u : 2u);
  EXPECT_EQ(groups[0], "G1");
  EXPECT_EQ(groups[1], "Grüppe");
  EXPECT_EQ(net.NetUserGetGroups("\\\\DC1", "nobody", &groups), platform::kNerrUserNotFound);
  EXPECT_TRUE(groups.empty());
}

TYPED_TEST_P(NetApiContract, ControllersOfADomainCarryTheirTypeBits) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  std::vector<std::string> names;
  uint32_t resume = 0;
  std::vector<platform::Server> page;
  platform::NetStatus result;
  int calls = 0;
  do {
    result = net.NetServerEnum(platform::kSvTypeDomainCtrl | platform::kSvTypeDomainBakCtrl, "CORP",
                               &resume, &page);
    ASSERT_TRUE(result == platform::kNerrSuccess || result == platform::kErrorMoreData);
    for (const auto& server : page) {
      names.push_back(server.name);
      EXPECT_NE(server.type & (platform::kSvTypeDomainCtrl | platform::kSvTypeDomainBakCtrl), 0u);
    }
    ASSERT_LT(++calls, 10);
  } while (result == platform::kErrorMoreData);
  EXPECT_EQ(names, (std::vector<std::string>{"DC1", "DC2"}));
}

TYPED_TEST_P(NetApiContract, TrustedDomainsUntilNoMoreEntries) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  platform::LsaHandle handle = 0;
  ASSERT_EQ(net.LsaOpenPolicy("", &handle), platform::kStatusSuccess);
  ASSERT_NE(handle, 0u);
  std::vector<std::string> names;
  uint32_t context = 0;
  std::vector<std::string> page;
  for (int calls = 0; calls < 10; ++calls) {
    platform::LsaStatus status = net.LsaEnumerateTrustedDomains(handle, &context, &page);
    if (status == platform::kStatusNoMoreEntries) {
      EXPECT_TRUE(page.empty());
      break;
    }
    ASSERT_TRUE(status == platform::kStatusSuccess || status == platform::kStatusMoreEntries);
    names.insert(names.end(), page.begin(), page.end());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"CORP", "LAB", "TÉST"}));
  EXPECT_EQ(net.LsaClose(handle), platform::kStatusSuccess);
  // A closed policy is closed for good.
  EXPECT_NE(net.LsaClose(handle), platform::kStatusSuccess);
  context = 0;
  EXPECT_EQ(net.LsaEnumerateTrustedDomains(handle, &context, &page),
            platform::kStatusInvalidHandle);
}

REGISTER_TYPED_TEST_SUITE_P(NetApiContract, SessionsPageWithTheResumeHandle,
                            UnknownControllerDoesNotAnswer, UsersPageFromTheNextIndex,
                            UserGroupsAndUnknownUser, ControllersOfADomainCarryTheirTypeBits,
                            TrustedDomainsUntilNoMoreEntries);

}  // namespace lumisto::testing
