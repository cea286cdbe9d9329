// The Windows network management backend over recorded platform answers:
// what it passes to the platform (wide names, the levels and lengths the
// agent asks for), how it pages, that every platform buffer is freed once,
// and that the caller gets the answers in UTF-8.
#include "netapi/win32/win32_net_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumisto {
namespace {

using platform::LsaStatus;
using platform::NetStatus;

// The recorded platform: each call takes the next answer from a queue and
// notes what it was asked. Buffers it hands out are tracked until freed.
// The platform's calls are plain functions, so the recording is reached
// through one pointer the fixture sets.
struct RecordedPlatform {
  struct Answer {
    uint32_t status = 0;
    std::vector<uint8_t> records;  // the platform records' bytes; empty: null buffer
    DWORD read = 0;
    DWORD total = 0;
    DWORD resumeOut = 0;
  };
  struct Asked {
    std::optional<std::wstring> server, second, third;  // names, null as nullopt
    DWORD level = 0;
    DWORD prefMaxLength = 0;
    std::optional<DWORD> resumeIn;
    DWORD index = 0, entriesRequested = 0, serverType = 0, access = 0;
    LSA_HANDLE handle = nullptr;
  };

  std::deque<Answer> answers;
  std::vector<Asked> asked;
  std::set<void*> outstanding;  // handed out, not yet freed
  int foreignFrees = 0;         // frees of buffers the platform never handed out
  LSA_OBJECT_ATTRIBUTES attributesSeen{};

  template <typename Record>
  void Queue(uint32_t status, const std::vector<Record>& records, DWORD total = 0,
             DWORD resumeOut = 0) {
    Answer a;
    a.status = status;
    a.records.resize(records.size() * sizeof(Record));
    if (!records.empty()) std::memcpy(a.records.data(), records.data(), a.records.size());
    a.read = static_cast<DWORD>(records.size());
    a.total = total != 0 ? total : a.read;
    a.resumeOut = resumeOut;
    answers.push_back(std::move(a));
  }
  void QueueStatus(uint32_t status, bool withBuffer = false) {
    Answer a;
    a.status = status;
    // Some failures still hand back a buffer that must be freed.
    if (withBuffer) a.records.resize(sizeof(SESSION_INFO_502) + sizeof(NET_DISPLAY_USER));
    answers.push_back(std::move(a));
  }

  // Takes the next answer: stores its buffer and counts, returns its status.
  uint32_t Next(void** buffer, DWORD* read, DWORD* total, DWORD* resume) {
    if (answers.empty()) {
      ADD_FAILURE() << "a platform call nobody expected";
      return ERROR_GEN_FAILURE;
    }
    Answer a = std::move(answers.front());
    answers.pop_front();
    *buffer = nullptr;
    if (!a.records.empty()) {
      *buffer = std::malloc(a.records.size());
      std::memcpy(*buffer, a.records.data(), a.records.size());
      outstanding.insert(*buffer);
    }
    if (read) *read = a.read;
    if (total) *total = a.total;
    if (resume) *resume = a.resumeOut;
    return a.status;
  }

  void Free(void* buffer) {
    if (outstanding.erase(buffer) == 0) {
      ++foreignFrees;
      return;
    }
    std::free(buffer);
  }
};

RecordedPlatform* recorded;

std::optional<std::wstring> Name(const wchar_t* text) {
  return text ? std::optional<std::wstring>(text) : std::nullopt;
}

// What a network management call was asked: up to three names, the level,
// the preferred length and the resume handle it was given.
RecordedPlatform::Asked Ask(const wchar_t* server, const wchar_t* second, const wchar_t* third,
                            DWORD level, DWORD prefMaxLength, const DWORD* resume) {
  RecordedPlatform::Asked asked;
  asked.server = Name(server);
  asked.second = Name(second);
  asked.third = Name(third);
  asked.level = level;
  asked.prefMaxLength = prefMaxLength;
  if (resume != nullptr) asked.resumeIn = *resume;
  return asked;
}

NET_API_STATUS WINAPI RecordedNetSessionEnum(LMSTR server, LMSTR client, LMSTR user, DWORD level,
                                             LPBYTE* buffer, DWORD prefMaxLength, LPDWORD read,
                                             LPDWORD total, LPDWORD resume) {
  recorded->asked.push_back(Ask(server, client, user, level, prefMaxLength, resume));
  return recorded->Next(reinterpret_cast<void**>(buffer), read, total, resume);
}

NET_API_STATUS WINAPI RecordedNetServerEnum(LMCSTR server, DWORD level, LPBYTE* buffer,
                                            DWORD prefMaxLength, LPDWORD read, LPDWORD total,
                                            DWORD serverType, LMCSTR domain, LPDWORD resume) {
  RecordedPlatform::Asked asked = Ask(server, domain, nullptr, level, prefMaxLength, resume);
  asked.serverType = serverType;
  recorded->asked.push_back(asked);
  return recorded->Next(reinterpret_cast<void**>(buffer), read, total, resume);
}

NET_API_STATUS WINAPI RecordedNetQueryDisplayInformation(LPCWSTR server, DWORD level, DWORD index,
                                                         DWORD entriesRequested,
                                                         DWORD prefMaxLength, PDWORD returned,
                                                         PVOID* buffer) {
  RecordedPlatform::Asked asked = Ask(server, nullptr, nullptr, level, prefMaxLength, nullptr);
  asked.index = index;
  asked.entriesRequested = entriesRequested;
  recorded->asked.push_back(asked);
  return recorded->Next(buffer, returned, nullptr, nullptr);
}

NET_API_STATUS WINAPI RecordedNetUserGetGroups(LPCWSTR server, LPCWSTR user, DWORD level,
                                               LPBYTE* buffer, DWORD prefMaxLength, LPDWORD read,
                                               LPDWORD total) {
  recorded->asked.push_back(Ask(server, user, nullptr, level, prefMaxLength, nullptr));
  return recorded->Next(reinterpret_cast<void**>(buffer), read, total, nullptr);
}

NET_API_STATUS WINAPI RecordedNetApiBufferFree(LPVOID buffer) {
  recorded->Free(buffer);
  return NERR_Success;
}

NTSTATUS NTAPI RecordedLsaOpenPolicy(PLSA_UNICODE_STRING system, PLSA_OBJECT_ATTRIBUTES attributes,
                                     ACCESS_MASK access, PLSA_HANDLE handle) {
  RecordedPlatform::Asked asked;
  if (system != nullptr)
    asked.server = std::wstring(system->Buffer, system->Length / sizeof(wchar_t));
  asked.access = access;
  recorded->asked.push_back(asked);
  recorded->attributesSeen = *attributes;
  void* unused;
  NTSTATUS status = static_cast<NTSTATUS>(recorded->Next(&unused, nullptr, nullptr, nullptr));
  *handle = status == 0 ? reinterpret_cast<LSA_HANDLE>(0x1234) : nullptr;
  return status;
}

NTSTATUS NTAPI RecordedLsaEnumerateTrustedDomains(LSA_HANDLE handle,
                                                  PLSA_ENUMERATION_HANDLE context, PVOID* buffer,
                                                  ULONG preferred, PULONG count) {
  RecordedPlatform::Asked asked;
  asked.handle = handle;
  asked.resumeIn = *context;
  asked.prefMaxLength = preferred;
  recorded->asked.push_back(asked);
  DWORD read = 0, next = 0;
  NTSTATUS status = static_cast<NTSTATUS>(recorded->Next(buffer, &read, nullptr, &next));
  *count = read;
  *context = next;
  return status;
}

NTSTATUS NTAPI RecordedLsaFreeMemory(PVOID buffer) {
  recorded->Free(buffer);
  return 0;
}

NTSTATUS NTAPI RecordedLsaClose(LSA_HANDLE handle) {
  RecordedPlatform::Asked asked;
  asked.handle = handle;
  recorded->asked.push_back(asked);
  return 0;
}

class Win32NetApiRecorded : public ::testing::Test {
 protected:
  void SetUp() override { recorded = &platform_; }
  void TearDown() override {
    // Every platform buffer freed exactly once, every answer taken.
    EXPECT_TRUE(platform_.outstanding.empty()) << platform_.outstanding.size() << " not freed";
    EXPECT_EQ(platform_.foreignFrees, 0);
    EXPECT_TRUE(platform_.answers.empty());
    recorded = nullptr;
  }

  RecordedPlatform platform_;
  netapi::Win32NetApi net_{netapi::Win32NetCalls{
      &RecordedNetSessionEnum, &RecordedNetServerEnum, &RecordedNetQueryDisplayInformation,
      &RecordedNetUserGetGroups, &RecordedNetApiBufferFree, &RecordedLsaOpenPolicy,
      &RecordedLsaEnumerateTrustedDomains, &RecordedLsaFreeMemory, &RecordedLsaClose}};
};

wchar_t kWs1[] = L"WS1";
wchar_t kWs2[] = L"WS2";
wchar_t kAlice[] = L"alice";
wchar_t kBob[] = L"bob";

SESSION_INFO_502 Session(wchar_t* client, wchar_t* user) {
  SESSION_INFO_502 s{};
  s.sesi502_cname = client;
  s.sesi502_username = user;
  return s;
}

TEST_F(Win32NetApiRecorded, SessionsComeInPagesThroughTheResumeHandle) {
  platform_.Queue(ERROR_MORE_DATA,
                  std::vector<SESSION_INFO_502>{Session(kWs1, kAlice), Session(kWs2, kBob)}, 3, 7);
  platform_.Queue(NERR_Success, std::vector<SESSION_INFO_502>{Session(kWs1, kBob)}, 1, 0);

  // As session polling asks.
  std::vector<std::string> seen;
  uint32_t resume = 0;
  std::vector<platform::Session> sessions;
  NetStatus status;
  do {
    status = net_.NetSessionEnum("DC1", &resume, &sessions);
    for (const auto& s : sessions) seen.push_back(s.client + "/" + s.user);
  } while (status == platform::kErrorMoreData);

  EXPECT_EQ(status, platform::kNerrSuccess);
  EXPECT_EQ(seen, (std::vector<std::string>{"WS1/alice", "WS2/bob", "WS1/bob"}));
  ASSERT_EQ(platform_.asked.size(), 2u);
  for (const auto& a : platform_.asked) {
    EXPECT_EQ(a.server, L"DC1");
    EXPECT_EQ(a.second, std::nullopt);  // no client filter
    EXPECT_EQ(a.third, std::nullopt);   // no user filter
    EXPECT_EQ(a.level, 502u);
    EXPECT_EQ(a.prefMaxLength, MAX_PREFERRED_LENGTH);
  }
  EXPECT_EQ(platform_.asked[0].resumeIn, 0u);
  EXPECT_EQ(platform_.asked[1].resumeIn, 7u);
  EXPECT_EQ(resume, 0u);
}

TEST_F(Win32NetApiRecorded, FailuresPassThroughWithoutRecords) {
  // Results the callers act on, some with a buffer the platform handed back
  // anyway, which is freed and never shown.
  const struct {
    uint32_t status;
    bool withBuffer;
  } cases[] = {{ERROR_ACCESS_DENIED, false}, {ERROR_BAD_NETPATH, true},
               {NERR_UserNotFound, false},   {NERR_InvalidComputer, true},
               {ERROR_INVALID_LEVEL, false}, {RPC_S_SERVER_UNAVAILABLE, true}};
  for (const auto& c : cases) {
    platform_.QueueStatus(c.status, c.withBuffer);
    std::vector<platform::Session> sessions{{"left", "over"}};
    uint32_t resume = 0;
    EXPECT_EQ(net_.NetSessionEnum("DC1", &resume, &sessions), c.status);
    EXPECT_TRUE(sessions.empty());

    platform_.QueueStatus(c.status, c.withBuffer);
    std::vector<platform::DisplayEntry> users{{"left over", 1}};
    EXPECT_EQ(
        net_.NetQueryDisplayInformation("\\\\DC1", platform::DisplayKind::kUsers, 0, 1000, &users),
        c.status);
    EXPECT_TRUE(users.empty());
  }
}

TEST_F(Win32NetApiRecorded, ServersOfADomainWithTheirTypes) {
  SERVER_INFO_101 dc{};
  dc.sv101_name = kWs1;
  dc.sv101_type = SV_TYPE_DOMAIN_CTRL;
  platform_.Queue(NERR_Success, std::vector<SERVER_INFO_101>{dc});
  std::vector<platform::Server> servers;
  uint32_t resume = 0;
  ASSERT_EQ(net_.NetServerEnum(platform::kSvTypeDomainCtrl | platform::kSvTypeDomainBakCtrl, "CORP",
                               &resume, &servers),
            platform::kNerrSuccess);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].name, "WS1");
  EXPECT_EQ(servers[0].type, platform::kSvTypeDomainCtrl);

  // The browser without a list for that domain.
  platform_.QueueStatus(ERROR_NO_BROWSER_SERVERS_FOUND);
  EXPECT_EQ(net_.NetServerEnum(platform::kSvTypeDomainEnum, "", &resume, &servers),
            platform::kErrorNoBrowserServersFound);

  ASSERT_EQ(platform_.asked.size(), 2u);
  EXPECT_EQ(platform_.asked[0].server, std::nullopt);  // the local browser
  EXPECT_EQ(platform_.asked[0].second, L"CORP");
  EXPECT_EQ(platform_.asked[0].level, 101u);
  EXPECT_EQ(platform_.asked[0].prefMaxLength, MAX_PREFERRED_LENGTH);
  EXPECT_EQ(platform_.asked[0].serverType, SV_TYPE_DOMAIN_CTRL | SV_TYPE_DOMAIN_BAKCTRL);
  EXPECT_EQ(platform_.asked[1].second, std::nullopt);  // no domain: the browser's own
  EXPECT_EQ(platform_.asked[1].serverType, SV_TYPE_DOMAIN_ENUM);
}

TEST_F(Win32NetApiRecorded, DisplayInformationIsReadAsItsLevelsRecords) {
  NET_DISPLAY_USER user{};
  user.usri1_name = kAlice;
  user.usri1_next_index = 1001;
  platform_.Queue(ERROR_MORE_DATA, std::vector<NET_DISPLAY_USER>{user});
  NET_DISPLAY_GROUP group{};
  group.grpi3_name = kBob;
  group.grpi3_next_index = 4242;
  platform_.Queue(NERR_Success, std::vector<NET_DISPLAY_GROUP>{group});

  std::vector<platform::DisplayEntry> entries;
  ASSERT_EQ(
      net_.NetQueryDisplayInformation("\\\\DC1", platform::DisplayKind::kUsers, 0, 1000, &entries),
      platform::kErrorMoreData);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "alice");
  EXPECT_EQ(entries[0].nextIndex, 1001u);

  ASSERT_EQ(net_.NetQueryDisplayInformation("\\\\DC1", platform::DisplayKind::kGroups, 1001, 1000,
                                            &entries),
            platform::kNerrSuccess);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "bob");
  EXPECT_EQ(entries[0].nextIndex, 4242u);

  ASSERT_EQ(platform_.asked.size(), 2u);
  EXPECT_EQ(platform_.asked[0].server, L"\\\\DC1");
  EXPECT_EQ(platform_.asked[0].level, 1u);
  EXPECT_EQ(platform_.asked[0].index, 0u);
  EXPECT_EQ(platform_.asked[0].entriesRequested, 1000u);
  EXPECT_EQ(platform_.asked[0].prefMaxLength, MAX_PREFERRED_LENGTH);
  EXPECT_EQ(platform_.asked[1].level, 3u);
  EXPECT_EQ(platform_.asked[1].index, 1001u);
}

TEST_F(Win32NetApiRecorded, GroupsOfAUser) {
  wchar_t domainUsers[] = L"Domain Users";
  platform_.Queue(NERR_Success, std::vector<GROUP_USERS_INFO_0>{{domainUsers}, {kBob}});
  std::vector<std::string> groups;
  // The user's name goes to the platform as UTF-16, whatever the code page.
  ASSERT_EQ(net_.NetUserGetGroups("\\\\DC1", "J\xC3\xBCrgen \xE5\xB1\xB1\xE7\x94\xB0", &groups),
            platform::kNerrSuccess);
  EXPECT_EQ(groups, (std::vector<std::string>{"Domain Users", "bob"}));
  ASSERT_EQ(platform_.asked.size(), 1u);
  EXPECT_EQ(platform_.asked[0].server, L"\\\\DC1");
  EXPECT_EQ(platform_.asked[0].second, L"J\u00FCrgen \u5C71\u7530");
  EXPECT_EQ(platform_.asked[0].level, 0u);
  EXPECT_EQ(platform_.asked[0].prefMaxLength, MAX_PREFERRED_LENGTH);
}

TEST_F(Win32NetApiRecorded, TrustedDomainsOfThePolicy) {
  wchar_t names[] = L"LABCORP";
  LSA_TRUST_INFORMATION lab{}, corp{};
  lab.Name = {6, 6, names};
  corp.Name = {8, 8, names + 3};
  platform_.QueueStatus(0);  // the policy opens
  platform_.Queue(0x00000105 /* more entries */, std::vector<LSA_TRUST_INFORMATION>{lab, corp}, 0,
                  2);
  platform_.QueueStatus(platform::kStatusNoMoreEntries);

  // As discovery asks: the local host's name.
  platform::LsaHandle policy = 0;
  ASSERT_EQ(net_.LsaOpenPolicy("HOST", &policy), platform::kStatusSuccess);
  EXPECT_EQ(policy, 0x1234u);

  std::vector<std::string> domains;
  uint32_t context = 0;
  std::vector<std::string> page;
  LsaStatus status;
  do {
    status = net_.LsaEnumerateTrustedDomains(policy, &context, &page);
    domains.insert(domains.end(), page.begin(), page.end());
  } while (status == platform::kStatusMoreEntries);
  EXPECT_EQ(status, platform::kStatusNoMoreEntries);
  EXPECT_EQ(domains, (std::vector<std::string>{"LAB", "CORP"}));
  EXPECT_EQ(net_.LsaClose(policy), platform::kStatusSuccess);

  ASSERT_EQ(platform_.asked.size(), 4u);
  EXPECT_EQ(platform_.asked[0].server, L"HOST");
  EXPECT_EQ(platform_.asked[0].access, POLICY_VIEW_LOCAL_INFORMATION);
  EXPECT_EQ(platform_.attributesSeen.Length, 0u);
  EXPECT_EQ(platform_.attributesSeen.ObjectName, nullptr);
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(platform_.asked[i].handle, reinterpret_cast<LSA_HANDLE>(0x1234)) << i;
  EXPECT_EQ(platform_.asked[1].resumeIn, 0u);
  EXPECT_EQ(platform_.asked[2].resumeIn, 2u);
  EXPECT_EQ(platform_.asked[1].prefMaxLength, 32000u);
}

TEST_F(Win32NetApiRecorded, PolicyFailuresPassThrough) {
  platform_.QueueStatus(platform::kStatusRpcServerUnavailable);
  platform::LsaHandle policy = 99;
  EXPECT_EQ(net_.LsaOpenPolicy("", &policy), platform::kStatusRpcServerUnavailable);
  EXPECT_EQ(policy, 0u);
  EXPECT_EQ(platform_.asked.at(0).server, std::nullopt);  // the local machine

  // A failed enumeration that still returned a buffer.
  platform_.answers.push_back({platform::kStatusInvalidHandle, std::vector<uint8_t>(16), 0, 0, 0});
  std::vector<std::string> names{"left over"};
  uint32_t context = 0;
  EXPECT_EQ(net_.LsaEnumerateTrustedDomains(0, &context, &names), platform::kStatusInvalidHandle);
  EXPECT_TRUE(names.empty());
}

// The system's own calls answer through the backend. Under Wine they are
// stubs: the local machine's users come back, and there are no trusts.
TEST(Win32NetApiSystem, LocalMachineAnswers) {
  netapi::Win32NetApi net;
  std::vector<platform::DisplayEntry> users;
  NetStatus status =
      net.NetQueryDisplayInformation("", platform::DisplayKind::kUsers, 0, 1000, &users);
  ASSERT_TRUE(status == platform::kNerrSuccess || status == platform::kErrorMoreData) << status;
  ASSERT_FALSE(users.empty());
  for (const auto& user : users) EXPECT_FALSE(user.name.empty());

  platform::LsaHandle policy = 0;
  ASSERT_EQ(net.LsaOpenPolicy("", &policy), platform::kStatusSuccess);
  EXPECT_NE(policy, 0u);
  std::vector<std::string> trusts;
  uint32_t context = 0;
  LsaStatus trusted = net.LsaEnumerateTrustedDomains(policy, &context, &trusts);
  EXPECT_TRUE(trusted == platform::kStatusSuccess || trusted == platform::kStatusMoreEntries ||
              trusted == platform::kStatusNoMoreEntries)
      << std::hex << trusted;
  EXPECT_EQ(net.LsaClose(policy), platform::kStatusSuccess);
}

}  // namespace
}  // namespace lumisto
