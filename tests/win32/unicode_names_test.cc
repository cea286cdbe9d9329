// Names beyond ASCII through the whole Windows side: a stand-in controller
// answers the system's wide calls with 山田, 田中, Łukasz, Żukasz and José;
// the Windows network backend hands them to session polling and the
// directory in UTF-8; they reach the logon cache as five accounts; and the
// replies of request types 1, 2, 5 and 6 carry them, each its own, in UTF-8.
// With WireEncoding ansi the replies are in the code page (1252 under
// Wine): José is one byte there, and the four names it cannot hold are left
// out and reported, never sent as "??" or "?ukasz".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cache/cache_logon.h"
#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "domains/domain_discovery.h"
#include "domains/session_poll.h"
#include "netapi/win32/win32_net_api.h"
#include "server/dc_server_thread.h"
#include "service/discovery_directory.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_sockets.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tools/frame.h"
#include "tools/replies.h"

namespace lumisto {
namespace {

// The five users, as the controller names them (UTF-16) and as the agent
// must (UTF-8).
const wchar_t* const kWideUsers[] = {L"\u5C71\u7530", L"\u7530\u4E2D", L"\u0141ukasz",
                                     L"\u017Bukasz", L"Jos\u00E9"};
const std::string kUsers[] = {"\xE5\xB1\xB1\xE7\x94\xB0", "\xE7\x94\xB0\xE4\xB8\xAD",
                              "\xC5\x81ukasz", "\xC5\xBBukasz", "Jos\xC3\xA9"};
// Their workstations; the last one's name is beyond ASCII too.
const wchar_t* const kWideClients[] = {L"WS1", L"WS2", L"WS3", L"WS4", L"PC-\u00C9LYS\u00C9E"};
const std::string kClients[] = {"WS1", "WS2", "WS3", "WS4",
                                "PC-\xC3\x89LYS\xC3\x89"
                                "E"};
// The groups: "Société", "営業" and "Domain Users".
const wchar_t* const kWideGroups[] = {L"Soci\u00E9t\u00E9", L"\u55B6\u696D", L"Domain Users"};
const std::string kGroups[] = {"Soci\xC3\xA9t\xC3\xA9", "\xE5\x96\xB6\xE6\xA5\xAD", "Domain Users"};
// Each user's groups, by index into kGroups.
const std::vector<int> kMemberOf[] = {{1, 2}, {1}, {0, 2}, {2}, {0}};

// The stand-in controller DC1 of CORP, answering the platform's calls as a
// Windows controller does: records in one buffer the caller frees with
// NetApiBufferFree, names in UTF-16. It notes the user names it is asked
// about, and which buffers are not yet freed.
struct StandInController {
  std::mutex mu;
  std::set<void*> outstanding;
  std::vector<std::wstring> usersAsked;

  template <typename Record>
  LPBYTE Records(const std::vector<Record>& records) {
    auto* block = static_cast<Record*>(std::malloc(sizeof(Record) * (records.size() + 1)));
    std::copy(records.begin(), records.end(), block);
    std::lock_guard<std::mutex> lock(mu);
    outstanding.insert(block);
    return reinterpret_cast<LPBYTE>(block);
  }
};
StandInController* controller;

bool IsDc1(const wchar_t* server) {
  return server != nullptr &&
         (std::wstring(server) == L"DC1" || std::wstring(server) == L"\\\\DC1");
}

NET_API_STATUS WINAPI SessionEnum(LMSTR server, LMSTR, LMSTR, DWORD level, LPBYTE* buffer, DWORD,
                                  LPDWORD read, LPDWORD total, LPDWORD resume) {
  *buffer = nullptr;
  *read = *total = 0;
  if (!IsDc1(server)) return ERROR_BAD_NETPATH;
  if (level != 502) return ERROR_INVALID_LEVEL;
  std::vector<SESSION_INFO_502> sessions;
  for (int i = 0; i < 5; ++i) {
    SESSION_INFO_502 s{};
    s.sesi502_cname = const_cast<wchar_t*>(kWideClients[i]);
    s.sesi502_username = const_cast<wchar_t*>(kWideUsers[i]);
    sessions.push_back(s);
  }
  *buffer = controller->Records(sessions);
  *read = *total = 5;
  if (resume != nullptr) *resume = 0;
  return NERR_Success;
}

NET_API_STATUS WINAPI ServerEnum(LMCSTR, DWORD, LPBYTE* buffer, DWORD, LPDWORD read, LPDWORD total,
                                 DWORD, LMCSTR, LPDWORD) {
  *buffer = nullptr;
  *read = *total = 0;
  return ERROR_NO_BROWSER_SERVERS_FOUND;
}

NET_API_STATUS WINAPI QueryDisplayInformation(LPCWSTR server, DWORD level, DWORD index, DWORD,
                                              DWORD, PDWORD returned, PVOID* buffer) {
  *buffer = nullptr;
  *returned = 0;
  if (!IsDc1(server)) return ERROR_BAD_NETPATH;
  if (level == 1) {
    std::vector<NET_DISPLAY_USER> users;
    for (DWORD i = index; i < 5; ++i) {
      NET_DISPLAY_USER u{};
      u.usri1_name = const_cast<wchar_t*>(kWideUsers[i]);
      u.usri1_next_index = i + 1;
      users.push_back(u);
    }
    *buffer = controller->Records(users);
    *returned = static_cast<DWORD>(users.size());
  } else {
    std::vector<NET_DISPLAY_GROUP> groups;
    for (DWORD i = index; i < 3; ++i) {
      NET_DISPLAY_GROUP g{};
      g.grpi3_name = const_cast<wchar_t*>(kWideGroups[i]);
      g.grpi3_next_index = i + 1;
      groups.push_back(g);
    }
    *buffer = controller->Records(groups);
    *returned = static_cast<DWORD>(groups.size());
  }
  return NERR_Success;
}

NET_API_STATUS WINAPI UserGetGroups(LPCWSTR server, LPCWSTR user, DWORD, LPBYTE* buffer, DWORD,
                                    LPDWORD read, LPDWORD total) {
  *buffer = nullptr;
  *read = *total = 0;
  if (!IsDc1(server)) return ERROR_BAD_NETPATH;
  {
    std::lock_guard<std::mutex> lock(controller->mu);
    controller->usersAsked.push_back(user);
  }
  for (int i = 0; i < 5; ++i) {
    if (std::wstring(user) != kWideUsers[i]) continue;
    std::vector<GROUP_USERS_INFO_0> groups;
    for (int g : kMemberOf[i]) groups.push_back({const_cast<wchar_t*>(kWideGroups[g])});
    *buffer = controller->Records(groups);
    *read = *total = static_cast<DWORD>(groups.size());
    return NERR_Success;
  }
  return NERR_UserNotFound;
}

NET_API_STATUS WINAPI BufferFree(LPVOID buffer) {
  {
    std::lock_guard<std::mutex> lock(controller->mu);
    EXPECT_EQ(controller->outstanding.erase(buffer), 1u);
  }
  std::free(buffer);
  return NERR_Success;
}

NTSTATUS NTAPI OpenPolicy(PLSA_UNICODE_STRING, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK,
                          PLSA_HANDLE handle) {
  *handle = nullptr;
  return static_cast<NTSTATUS>(platform::kStatusRpcServerUnavailable);
}
NTSTATUS NTAPI EnumerateTrustedDomains(LSA_HANDLE, PLSA_ENUMERATION_HANDLE, PVOID* buffer, ULONG,
                                       PULONG count) {
  *buffer = nullptr;
  *count = 0;
  return static_cast<NTSTATUS>(platform::kStatusInvalidHandle);
}
NTSTATUS NTAPI FreeMemory(PVOID buffer) {
  std::free(buffer);
  return 0;
}
NTSTATUS NTAPI Close(LSA_HANDLE) { return 0; }

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t type, const std::string& body) {
  return peer::BuildFrame(type, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

// The replies in what a connection sent: (type, body) each.
std::vector<std::pair<uint8_t, Bytes>> Replies(const Bytes& sent) {
  std::vector<std::pair<uint8_t, Bytes>> replies;
  size_t at = 0;
  while (sent.size() - at >= peer::kHeaderLength) {
    peer::FrameHeader header;
    if (!peer::ParseFrameHeader(sent.data() + at, &header)) break;
    at += peer::kHeaderLength;
    size_t length = std::min<size_t>(header.length, sent.size() - at);
    replies.emplace_back(header.type, Bytes(sent.begin() + at, sent.begin() + at + length));
    at += length;
  }
  return replies;
}

std::string Text(const Bytes& body) { return std::string(body.begin(), body.end()); }

class UnicodeNamesThroughTheWindowsBackend : public ::testing::Test {
 protected:
  UnicodeNamesThroughTheWindowsBackend() {
    controller = &stand_in_;
    CAgentConfig::Values v;
    v.dcqInterval = 0;  // the test polls itself
    v.dolIgnore = true;
    config_.SetForTest(v);
  }
  ~UnicodeNamesThroughTheWindowsBackend() override {
    EXPECT_TRUE(stand_in_.outstanding.empty()) << stand_in_.outstanding.size() << " not freed";
    controller = nullptr;
  }

  // One poll of DC1, then requests of types 1, 2, 5 (for each user) and 6
  // on one connection; the replies as they went out.
  std::vector<std::pair<uint8_t, Bytes>> PollAndAsk(const std::vector<std::string>& accounts,
                                                    std::shared_ptr<CodePageReplies> codePage) {
    auto dc = std::make_shared<CDomainController>(services_, "DC1", true, "CORP");
    EXPECT_TRUE(ControllerSessionEnum(*dc));
    discovery_.AddController("CORP", "DC1", false);

    DiscoveryDirectory directory(discovery_);
    RequestHandlers handlers;
    handlers.directory = &directory;
    handlers.logonsSince = [this](uint32_t since, SharedBytes* reply) {
      return cache_.LogonsSince(since, reply);
    };
    handlers.codePage = std::move(codePage);
    testing::FakeSockets sockets;
    CBlockingSocket connection(sockets, events_);
    connection.Attach(7);
    CDCProtocol protocol(events_, clock_);
    sockets.Incoming(Frame(1, ""));
    sockets.Incoming(Frame(2, ""));
    for (const std::string& account : accounts) sockets.Incoming(Frame(5, account + "\r\n"));
    sockets.Incoming(Frame(6, std::string(4, '\0')));
    DCServerThreadProc(connection, protocol, handlers, events_);
    return Replies(sockets.Sent());
  }

  StandInController stand_in_;
  CAgentConfig config_;
  testing::FakeClock clock_;
  testing::FakeThreadStarter threads_;
  testing::RecordingEventSink events_;
  CIgnoreList ignore_;
  netapi::Win32NetApi net_{netapi::Win32NetCalls{
      &SessionEnum, &ServerEnum, &QueryDisplayInformation, &UserGetGroups, &BufferFree, &OpenPolicy,
      &EnumerateTrustedDomains, &FreeMemory, &Close}};
  CCacheLogon cache_{clock_, *testing::RealSystem().files};
  // What session polling handed to the resolver: (account, computer).
  std::vector<std::pair<std::string, std::string>> resolved_;
  DomainServices services_{config_,
                           clock_,
                           threads_,
                           net_,
                           *testing::RealSystem().files,
                           nullptr,
                           events_,
                           ignore_,
                           [this](const char* account, const char* computer) {
                             // The resolver's part, with WS<n> at 10.0.0.<n>.
                             resolved_.emplace_back(account, computer);
                             uint32_t address =
                                 0x0000000Au | (static_cast<uint32_t>(resolved_.size()) << 24);
                             cache_.Update(account, address);
                           },
                           std::cerr};
  DomainDiscovery discovery_{services_, ""};
};

TEST_F(UnicodeNamesThroughTheWindowsBackend, EveryNameReachesTheCacheAndTheRepliesInUtf8) {
  std::vector<std::string> accounts;
  for (const std::string& user : kUsers) accounts.push_back("CORP\\" + user);
  auto replies = PollAndAsk(accounts, nullptr);

  // Session polling: five accounts and their computers, in UTF-8.
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 5; ++i) expected.emplace_back(accounts[i], kClients[i]);
  EXPECT_EQ(resolved_, expected);

  ASSERT_EQ(replies.size(), 2u + 5u + 1u);
  // Type 1: the five users, each its own.
  ASSERT_EQ(replies[0].first, 1);
  auto users = peer::ParseDomainTexts(replies[0].second);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].domain, "CORP");
  EXPECT_EQ(users[0].names, std::vector<std::string>(std::begin(kUsers), std::end(kUsers)));
  // Type 2: the three groups.
  ASSERT_EQ(replies[1].first, 2);
  auto groups = peer::ParseDomainTexts(replies[1].second);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].names, std::vector<std::string>(std::begin(kGroups), std::end(kGroups)));
  // Type 5: each user's own groups; the controller was asked for each user
  // by the name it has.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(kUsers[i]);
    ASSERT_EQ(replies[2 + i].first, 5);
    auto theirs = peer::ParseDomainTexts(replies[2 + i].second);
    ASSERT_EQ(theirs.size(), 1u);
    std::vector<std::string> names;
    for (int g : kMemberOf[i]) names.push_back(kGroups[g]);
    EXPECT_EQ(theirs[0].names, names);
    EXPECT_EQ(stand_in_.usersAsked.at(i), kWideUsers[i]);
  }
  // Type 6: five logons, five accounts, none merged into another.
  ASSERT_EQ(replies[7].first, 6);
  peer::LogonsReply logons;
  ASSERT_TRUE(peer::ParseLogonsReply(replies[7].second, &logons));
  std::set<std::string> served;
  for (const auto& logon : logons.logons) served.insert(logon.account);
  EXPECT_EQ(served, std::set<std::string>(accounts.begin(), accounts.end()));
  EXPECT_EQ(logons.logons.size(), 5u);
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(UnicodeNamesThroughTheWindowsBackend, InTheCodePageNamesItCannotHoldAreLeftOut) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP();
  // José's account as a requesting server in code page 1252 writes it.
  auto replies = PollAndAsk({"CORP\\Jos\xE9", "CORP\\\xC5\x81ukasz"},
                            std::make_shared<CodePageReplies>(events_, clock_));
  // The cache holds every name, whatever the wire can carry.
  EXPECT_EQ(resolved_.size(), 5u);

  ASSERT_EQ(replies.size(), 2u + 2u + 1u);
  // Only José is in the code page: one byte, 0xE9.
  EXPECT_EQ(Text(replies[0].second), "CORP+Jos\xE9\n");
  EXPECT_EQ(Text(replies[1].second), "CORP+Soci\xE9t\xE9+Domain Users\n");
  EXPECT_EQ(Text(replies[2].second), "CORP+Soci\xE9t\xE9\n");
  // The second request's bytes read in the code page are "Å\x81ukasz", no
  // user of CORP: the failure reply.
  EXPECT_EQ(replies[3].first, 0);
  peer::LogonsReply logons;
  ASSERT_TRUE(peer::ParseLogonsReply(replies[4].second, &logons));
  ASSERT_EQ(logons.logons.size(), 1u);
  EXPECT_EQ(logons.logons[0].account, "CORP\\Jos\xE9");
  // The names left out were reported once, within the minute.
  ASSERT_EQ(events_.Events().size(), 1u);
  EXPECT_EQ(events_.Events()[0].type, kEventWarning);
  EXPECT_EQ(events_.Events()[0].text.rfind("WireEncoding ansi: 4 names the code page cannot hold "
                                           "were left out of replies, among them ",
                                           0),
            0u)
      << events_.Events()[0].text;
}

}  // namespace
}  // namespace lumisto
