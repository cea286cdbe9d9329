// What every network management backend promises its callers (session
// polling, discovery, the directory), as a typed test suite: the shapes of
// the answers, paging, and the freeing rules. A backend's tests instantiate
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

#include "platform/net_owners.h"
#include "platform/netapi.h"

namespace lumisto::testing {

template <typename Harness>
class NetApiContract : public ::testing::Test {
 protected:
  // Two controllers of CORP, one of LAB; five sessions and five users on
  // DC1; answers two records at a time. The simulated network's own
  // description (netapi/simulated/simulated_network.h).
  static std::string Network() {
    return R"({
      "pageSize": 2,
      "trustedDomains": { "names": ["CORP", "LAB", "TEST"] },
      "controllers": [
        { "name": "DC1", "domain": "CORP",
          "sessions": [ { "user": "usera", "client": "WSa" }, { "user": "userb", "client": "WSb" },
                        { "user": "userc", "client": "WSc" }, { "user": "userd", "client": "WSd" },
                        { "user": "usere", "client": "WSe" } ],
          "users": ["usera", "userb", "userc", "userd", "usere"],
          "memberOf": { "usera": ["G1", "G2", "G3"] } },
        { "name": "DC2", "domain": "CORP", "type": 16 },
        { "name": "LABDC", "domain": "LAB" }
      ]
    })";
  }
  static std::u16string Text(const char16_t* text) {
    return text == nullptr ? std::u16string() : std::u16string(text);
  }
  Harness harness_;
};

TYPED_TEST_SUITE_P(NetApiContract);

TYPED_TEST_P(NetApiContract, SessionsPageWithTheResumeHandle) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  std::vector<std::u16string> clients;
  uint32_t resume = 0;
  platform::NetStatus result;
  int calls = 0;
  do {
    platform::NetBuffer<platform::SessionInfo502> records(net);
    uint32_t read = 0, total = 0;
    result = net.NetSessionEnum(u"DC1", nullptr, nullptr, 502, records.Out(),
                                platform::kMaxPreferredLength, &read, &total, &resume);
    ASSERT_TRUE(result == platform::kNerrSuccess || result == platform::kErrorMoreData);
    ASSERT_EQ(records.get() == nullptr, read == 0);
    for (uint32_t i = 0; i < read; ++i) clients.push_back(this->Text(records[i].clientName));
    ASSERT_LT(++calls, 10);
  } while (result == platform::kErrorMoreData);
  EXPECT_EQ(clients, (std::vector<std::u16string>{u"WSa", u"WSb", u"WSc", u"WSd", u"WSe"}));
}

TYPED_TEST_P(NetApiContract, UnknownControllerDoesNotAnswer) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  platform::SessionInfo502* sessions = reinterpret_cast<platform::SessionInfo502*>(1);
  uint32_t read = 7, total = 7, resume = 0;
  EXPECT_EQ(net.NetSessionEnum(u"NODC", nullptr, nullptr, 502, &sessions,
                               platform::kMaxPreferredLength, &read, &total, &resume),
            platform::kErrorBadNetpath);
  EXPECT_EQ(sessions, nullptr);
  EXPECT_EQ(read, 0u);
  // Freeing nothing is allowed.
  EXPECT_EQ(net.NetApiBufferFree(nullptr), platform::kNerrSuccess);
}

TYPED_TEST_P(NetApiContract, UsersPageFromTheNextIndex) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  std::vector<std::u16string> users;
  uint32_t index = 0;
  platform::NetStatus result;
  int calls = 0;
  do {
    platform::NetBuffer<void> block(net);
    uint32_t count = 0;
    result = net.NetQueryDisplayInformation(u"DC1", 1, index, 1000, platform::kMaxPreferredLength,
                                            &count, block.Out());
    ASSERT_TRUE(result == platform::kNerrSuccess || result == platform::kErrorMoreData);
    const auto* records = static_cast<const platform::NetDisplayUser*>(block.get());
    for (uint32_t i = 0; i < count; ++i) {
      users.push_back(this->Text(records[i].name));
      index = records[i].nextIndex;
    }
    ASSERT_LT(++calls, 10);
  } while (result == platform::kErrorMoreData);
  EXPECT_EQ(users, (std::vector<std::u16string>{u"usera", u"userb", u"userc", u"userd", u"usere"}));
}

TYPED_TEST_P(NetApiContract, UserGroupsAndUnknownUser) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  platform::NetBuffer<platform::GroupUsersInfo0> groups(net);
  uint32_t read = 0, total = 0;
  platform::NetStatus result = net.NetUserGetGroups(u"DC1", u"usera", 0, groups.Out(),
                                                    platform::kMaxPreferredLength, &read, &total);
  // A split answer gives its first records with 234.
  ASSERT_TRUE(result == platform::kNerrSuccess || result == platform::kErrorMoreData);
  ASSERT_GT(read, 0u);
  EXPECT_EQ(this->Text(groups[0].name), u"G1");
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(net.NetUserGetGroups(u"DC1", u"nobody", 0, groups.Out(), platform::kMaxPreferredLength,
                                 &read, &total),
            platform::kNerrUserNotFound);
  EXPECT_EQ(groups.get(), nullptr);
}

TYPED_TEST_P(NetApiContract, ControllersOfADomainCarryTheirTypeBits) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  std::vector<std::u16string> names;
  uint32_t resume = 0;
  platform::NetStatus result;
  int calls = 0;
  do {
    platform::NetBuffer<platform::ServerInfo101> records(net);
    uint32_t read = 0, total = 0;
    result = net.NetServerEnum(nullptr, 101, records.Out(), platform::kMaxPreferredLength, &read,
                               &total, platform::kSvTypeDomainCtrl | platform::kSvTypeDomainBakCtrl,
                               u"CORP", &resume);
    ASSERT_TRUE(result == platform::kNerrSuccess || result == platform::kErrorMoreData);
    for (uint32_t i = 0; i < read; ++i) {
      names.push_back(this->Text(records[i].name));
      EXPECT_NE(records[i].type & (platform::kSvTypeDomainCtrl | platform::kSvTypeDomainBakCtrl),
                0u);
    }
    ASSERT_LT(++calls, 10);
  } while (result == platform::kErrorMoreData);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"DC1", u"DC2"}));
}

TYPED_TEST_P(NetApiContract, TrustedDomainsUntilNoMoreEntries) {
  platform::NetApi& net = this->harness_.Serve(this->Network());
  platform::LsaObjectAttributes attributes{};
  platform::LsaHandle handle = 0;
  ASSERT_EQ(net.LsaOpenPolicy(nullptr, &attributes, platform::kPolicyViewLocalInformation, &handle),
            platform::kStatusSuccess);
  ASSERT_NE(handle, 0u);
  std::vector<std::u16string> names;
  {
    platform::PolicyHandle policy(net, handle);
    uint32_t context = 0;
    for (int calls = 0; calls < 10; ++calls) {
      platform::LsaBuffer<platform::LsaTrustInformation> records(net);
      uint32_t count = 0;
      platform::LsaStatus status =
          net.LsaEnumerateTrustedDomains(policy.get(), &context, records.Out(), 0x1000, &count);
      if (status == platform::kStatusNoMoreEntries) {
        EXPECT_EQ(count, 0u);
        break;
      }
      ASSERT_TRUE(status == platform::kStatusSuccess || status == platform::kStatusMoreEntries);
      for (uint32_t i = 0; i < count; ++i) {
        const platform::LsaUnicodeString& name = records.get()[i].name;
        names.emplace_back(name.buffer, name.length / 2);
      }
    }
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"CORP", u"LAB", u"TEST"}));
  // A closed policy is closed for good.
  EXPECT_NE(net.LsaClose(handle), platform::kStatusSuccess);
}

REGISTER_TYPED_TEST_SUITE_P(NetApiContract, SessionsPageWithTheResumeHandle,
                            UnknownControllerDoesNotAnswer, UsersPageFromTheNextIndex,
                            UserGroupsAndUnknownUser, ControllersOfADomainCarryTheirTypeBits,
                            TrustedDomainsUntilNoMoreEntries);

}  // namespace lumisto::testing
