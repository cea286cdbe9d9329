#include "netapi/samba/samba_net_api.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/net_buffer.h"
#include "platform/text_conversion.h"

namespace lumisto::netapi {

namespace {

using nlohmann::json;
using platform::LsaStatus;
using platform::NetStatus;

// Levels of NetSessionEnum in the order they are tried: 502 is what the
// callers ask for; 10 and 1 carry the same two names.
constexpr uint32_t kSessionLevels[] = {502, 10, 1};
// Entries asked for in one display information request at most.
constexpr uint32_t kMaxDisplayEntries = 1000;
// Pages of trusted domains read from one controller at most: a controller
// that never says "no more" must not keep the caller for ever.
constexpr int kMaxTrustPages = 1000;
// The trust direction bit of the domains a domain trusts.
constexpr uint32_t kTrustOutbound = 2;
constexpr LsaStatus kStatusAccessDenied = 0xC0000022;

// Members of an answer, read without trusting their types: a member that
// is missing or of another type reads as empty.
std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

uint32_t Number(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
  if (it->is_number_integer()) return static_cast<uint32_t>(it->get<int64_t>());
  return 0;
}

const json& List(const json& j, const char* key) {
  static const json kEmpty = json::array();
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : kEmpty;
}

std::string Utf8(const char16_t* text) { return platform::Utf16ToAnsi(text); }

// Leading backslashes gone: "\\WS1" is "WS1".
std::string WithoutBackslashes(std::string name) {
  size_t first = name.find_first_not_of('\\');
  return first == std::string::npos ? std::string() : name.substr(first);
}

// A server name as the calls take it: "DC1" or "\\DC1".
std::string PlainServerName(const char16_t* serverName) {
  return WithoutBackslashes(Utf8(serverName));
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A user name as a Windows controller gives it at level 502: "CORP\alice"
// is "alice".
std::string UserName(const std::string& user) {
  size_t slash = user.rfind('\\');
  return slash == std::string::npos ? user : user.substr(slash + 1);
}

LsaStatus PolicyStatus(NetStatus status) {
  if (status == platform::kNerrSuccess) return platform::kStatusSuccess;
  if (status == platform::kErrorAccessDenied) return kStatusAccessDenied;
  return platform::kStatusRpcServerUnavailable;
}

// Records of one name each, in one block; null when there are none (or no
// memory: `*failed` then).
template <typename Record, typename Fill>
Record* NameRecords(const std::vector<std::string>& names, Fill fill, bool* failed) {
  std::vector<std::u16string> texts;
  texts.reserve(names.size());
  for (const auto& n : names) texts.push_back(platform::AnsiToUtf16(n));
  std::vector<std::u16string_view> views(texts.begin(), texts.end());
  std::vector<char16_t*> copies;
  auto* records = static_cast<Record*>(
      platform::AllocateNetBuffer(sizeof(Record), names.size(), views, &copies));
  *failed = records == nullptr && !names.empty();
  for (size_t i = 0; records != nullptr && i < names.size(); ++i)
    fill(&records[i], copies[i], texts[i].size(), i);
  return records;
}

template <typename Record>
bool EmptyResults(Record** buffer, uint32_t* entriesRead, uint32_t* totalEntries) {
  if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr) return false;
  *buffer = nullptr;
  *entriesRead = *totalEntries = 0;
  return true;
}

}  // namespace

SambaNetApi::SambaNetApi(platform::ProcessLauncher& launcher, platform::ThreadStarter& threads,
                         EventSink& events, SambaSettings settings)
    : bridge_(launcher, threads, events, std::move(settings.bridge)),
      accountDomain_(std::move(settings.accountDomain)),
      localHostName_(std::move(settings.localHostName)) {}

NetStatus SambaNetApi::Ask(json request, json* answer) {
  if (!bridge_.Call(std::move(request), answer)) return platform::kErrorBadNetpath;
  return Number(*answer, "status");
}

NetStatus SambaNetApi::NetSessionEnum(const char16_t* serverName, const char16_t* clientName,
                                      const char16_t* userName, uint32_t level,
                                      platform::SessionInfo502** buffer, uint32_t /*prefMaxLength*/,
                                      uint32_t* entriesRead, uint32_t* totalEntries,
                                      uint32_t* resumeHandle) {
  if (!EmptyResults(buffer, entriesRead, totalEntries)) return platform::kErrorInvalidParameter;
  if (level != 502) return platform::kErrorInvalidLevel;
  const std::string server = PlainServerName(serverName);
  const std::string key = Lower(server);
  uint32_t tried;
  {
    MutexLock lock(&mu_);
    auto it = sessionLevels_.find(key);
    tried = it == sessionLevels_.end() ? kSessionLevels[0] : it->second;
  }
  json request = {{"op", "sessions"}, {"server", server}};
  if (clientName != nullptr && clientName[0] != u'\0') request["client"] = Utf8(clientName);
  if (userName != nullptr && userName[0] != u'\0') request["user"] = Utf8(userName);
  request["resume"] = resumeHandle != nullptr ? *resumeHandle : 0;

  json answer;
  NetStatus status = platform::kErrorInvalidLevel;
  const uint32_t* next = std::find(std::begin(kSessionLevels), std::end(kSessionLevels), tried);
  for (; next != std::end(kSessionLevels); ++next) {
    request["level"] = *next;
    status = Ask(request, &answer);
    if (status != platform::kErrorInvalidLevel) break;
  }
  if (status != platform::kNerrSuccess && status != platform::kErrorMoreData) return status;
  if (*next != tried) {
    MutexLock lock(&mu_);
    sessionLevels_[key] = *next;
  }

  const json& sessions = List(answer, "sessions");
  std::vector<std::string> names;
  names.reserve(2 * sessions.size());
  for (const json& s : sessions) {
    names.push_back(WithoutBackslashes(Text(s, "client")));
    names.push_back(UserName(Text(s, "user")));
  }
  std::vector<std::u16string> texts;
  texts.reserve(names.size());
  for (const auto& n : names) texts.push_back(platform::AnsiToUtf16(n));
  std::vector<std::u16string_view> views(texts.begin(), texts.end());
  std::vector<char16_t*> copies;
  const size_t count = sessions.size();
  auto* records = static_cast<platform::SessionInfo502*>(
      platform::AllocateNetBuffer(sizeof(platform::SessionInfo502), count, views, &copies));
  if (count > 0 && records == nullptr) return platform::kErrorNotEnoughMemory;
  for (size_t i = 0; i < count; ++i) {
    records[i].clientName = copies[2 * i];
    records[i].userName = copies[2 * i + 1];
  }
  *buffer = records;
  *entriesRead = *totalEntries = static_cast<uint32_t>(count);
  if (resumeHandle != nullptr) *resumeHandle = Number(answer, "resume");
  return status;
}

NetStatus SambaNetApi::NetQueryDisplayInformation(const char16_t* serverName, uint32_t level,
                                                  uint32_t index, uint32_t entriesRequested,
                                                  uint32_t /*prefMaxLength*/,
                                                  uint32_t* returnedEntryCount,
                                                  void** sortedBuffer) {
  if (returnedEntryCount == nullptr || sortedBuffer == nullptr)
    return platform::kErrorInvalidParameter;
  *sortedBuffer = nullptr;
  *returnedEntryCount = 0;
  if (level != 1 && level != 3) return platform::kErrorInvalidLevel;
  const uint32_t count = std::clamp<uint32_t>(entriesRequested, 1, kMaxDisplayEntries);
  json answer;
  NetStatus status = Ask({{"op", level == 1 ? "users" : "groups"},
                          {"server", PlainServerName(serverName)},
                          {"index", index},
                          {"count", count}},
                         &answer);
  if (status != platform::kNerrSuccess) return status;

  std::vector<std::string> names;
  std::vector<uint32_t> nextIndexes;
  for (const json& e : List(answer, "entries")) {
    names.push_back(Text(e, "name"));
    nextIndexes.push_back(Number(e, "next"));
  }
  bool failed;
  void* records;
  if (level == 1) {
    records = NameRecords<platform::NetDisplayUser>(
        names,
        [&](platform::NetDisplayUser* r, char16_t* name, size_t, size_t i) {
          r->name = name;
          r->nextIndex = nextIndexes[i];
        },
        &failed);
  } else {
    records = NameRecords<platform::NetDisplayGroup>(
        names,
        [&](platform::NetDisplayGroup* r, char16_t* name, size_t, size_t i) {
          r->name = name;
          r->nextIndex = nextIndexes[i];
        },
        &failed);
  }
  if (failed) return platform::kErrorNotEnoughMemory;
  *sortedBuffer = records;
  *returnedEntryCount = static_cast<uint32_t>(names.size());
  // The controller does not say whether more follow: a page as full as
  // asked may have a next one; the page after the last is empty.
  return names.size() >= count ? platform::kErrorMoreData : platform::kNerrSuccess;
}

NetStatus SambaNetApi::NetUserGetGroups(const char16_t* serverName, const char16_t* userName,
                                        uint32_t level, platform::GroupUsersInfo0** buffer,
                                        uint32_t /*prefMaxLength*/, uint32_t* entriesRead,
                                        uint32_t* totalEntries) {
  if (!EmptyResults(buffer, entriesRead, totalEntries)) return platform::kErrorInvalidParameter;
  if (level != 0) return platform::kErrorInvalidLevel;
  if (userName == nullptr) return platform::kErrorInvalidParameter;
  json answer;
  NetStatus status =
      Ask({{"op", "userGroups"}, {"server", PlainServerName(serverName)}, {"user", Utf8(userName)}},
          &answer);
  if (status != platform::kNerrSuccess) return status;
  std::vector<std::string> names;
  for (const json& g : List(answer, "groups"))
    if (g.is_string()) names.push_back(g.get<std::string>());
  bool failed;
  *buffer = NameRecords<platform::GroupUsersInfo0>(
      names, [](platform::GroupUsersInfo0* r, char16_t* name, size_t, size_t) { r->name = name; },
      &failed);
  if (failed) return platform::kErrorNotEnoughMemory;
  *entriesRead = *totalEntries = static_cast<uint32_t>(names.size());
  return platform::kNerrSuccess;
}

NetStatus SambaNetApi::Locate(const std::string& domain, Located* located) {
  json request = {{"op", "locate"}, {"domain", domain}};
  {
    MutexLock lock(&mu_);
    auto it = dnsNames_.find(Upper(domain));
    if (it != dnsNames_.end()) request["dns"] = it->second;
  }
  json answer;
  NetStatus status = Ask(std::move(request), &answer);
  if (status != platform::kNerrSuccess) return status;
  located->dns = Text(answer, "dns");
  located->netbios = Text(answer, "netbios");
  for (const json& c : List(answer, "controllers")) {
    std::string name = Text(c, "name");
    if (name.empty()) continue;
    located->controllers.push_back(name);
    auto pdc = c.find("pdc");
    located->pdc.push_back(pdc != c.end() && pdc->is_boolean() && pdc->get<bool>());
  }
  return located->controllers.empty() ? platform::kErrorNoBrowserServersFound
                                      : platform::kNerrSuccess;
}

NetStatus SambaNetApi::Trusts(const std::vector<std::string>& controllers,
                              std::vector<Trust>* trusts) {
  NetStatus status = platform::kErrorNoBrowserServersFound;
  for (const std::string& controller : controllers) {
    trusts->clear();
    uint32_t resume = 0;
    for (int page = 0; page < kMaxTrustPages; ++page) {
      json answer;
      status = Ask({{"op", "trusts"}, {"server", controller}, {"resume", resume}}, &answer);
      if (status != platform::kNerrSuccess) break;
      const json& domains = List(answer, "domains");
      if (domains.empty()) break;
      for (const json& d : domains) {
        if ((Number(d, "direction") & kTrustOutbound) == 0) continue;
        Trust t{Text(d, "netbios"), Text(d, "dns")};
        if (t.netbios.empty()) t.netbios = t.dns;
        if (!t.netbios.empty()) trusts->push_back(std::move(t));
      }
      // A controller whose resume handle does not move would give the same
      // page again.
      uint32_t next = Number(answer, "resume");
      if (next == resume) break;
      resume = next;
    }
    if (status == platform::kNerrSuccess) break;
  }
  if (status != platform::kNerrSuccess) return status;
  MutexLock lock(&mu_);
  for (const Trust& t : *trusts)
    if (!t.dns.empty()) dnsNames_[Upper(t.netbios)] = t.dns;
  return status;
}

NetStatus SambaNetApi::KnownDomains(const std::string& domain, std::vector<std::string>* names) {
  const bool own = domain.empty();
  Located located;
  NetStatus status = Locate(own ? accountDomain_ : domain, &located);
  if (status != platform::kNerrSuccess) return status;
  std::vector<Trust> trusts;
  status = Trusts(located.controllers, &trusts);
  if (status != platform::kNerrSuccess) return status;
  if (own) names->push_back(located.netbios.empty() ? accountDomain_ : located.netbios);
  for (const Trust& t : trusts) names->push_back(t.netbios);
  return status;
}

NetStatus SambaNetApi::NetServerEnum(const char16_t* serverName, uint32_t level,
                                     platform::ServerInfo101** buffer, uint32_t /*prefMaxLength*/,
                                     uint32_t* entriesRead, uint32_t* totalEntries,
                                     uint32_t serverType, const char16_t* domain,
                                     uint32_t* resumeHandle) {
  if (!EmptyResults(buffer, entriesRead, totalEntries)) return platform::kErrorInvalidParameter;
  if (resumeHandle != nullptr) *resumeHandle = 0;
  // Only the agent's own view of the network is answered.
  if (!PlainServerName(serverName).empty()) return platform::kErrorNoBrowserServersFound;
  if (level != 101) return platform::kErrorInvalidLevel;
  const std::string domainName = Utf8(domain);

  std::vector<std::string> names;
  std::vector<uint32_t> types;
  NetStatus status;
  if ((serverType & platform::kSvTypeDomainEnum) != 0) {
    status = KnownDomains(domainName, &names);
    types.assign(names.size(), platform::kSvTypeDomainEnum);
  } else {
    Located located;
    status = Locate(domainName.empty() ? accountDomain_ : domainName, &located);
    for (size_t i = 0; status == platform::kNerrSuccess && i < located.controllers.size(); ++i) {
      uint32_t type = located.pdc[i] ? platform::kSvTypeDomainCtrl : platform::kSvTypeDomainBakCtrl;
      if ((serverType & type) == 0) continue;
      names.push_back(located.controllers[i]);
      types.push_back(type);
    }
  }
  if (status != platform::kNerrSuccess) return status;
  bool failed;
  *buffer = NameRecords<platform::ServerInfo101>(
      names,
      [&](platform::ServerInfo101* r, char16_t* name, size_t, size_t i) {
        r->name = name;
        r->type = types[i];
      },
      &failed);
  if (failed) return platform::kErrorNotEnoughMemory;
  *entriesRead = *totalEntries = static_cast<uint32_t>(names.size());
  return platform::kNerrSuccess;
}

NetStatus SambaNetApi::NetApiBufferFree(void* buffer) {
  platform::FreeNetBuffer(buffer);
  return platform::kNerrSuccess;
}

LsaStatus SambaNetApi::LsaOpenPolicy(const platform::LsaUnicodeString* systemName,
                                     const platform::LsaObjectAttributes* /*objectAttributes*/,
                                     uint32_t /*desiredAccess*/,
                                     platform::LsaHandle* policyHandle) {
  if (policyHandle == nullptr) return platform::kStatusInvalidHandle;
  *policyHandle = 0;
  std::string name;
  if (systemName != nullptr && systemName->buffer != nullptr)
    name = platform::Utf16ToAnsi(std::u16string_view(systemName->buffer, systemName->length / 2));
  name = WithoutBackslashes(name);

  Policy policy;
  const std::string lower = Lower(name);
  if (name.empty() || lower == Lower(localHostName_) || lower == "localhost") {
    Located located;
    NetStatus status = Locate(accountDomain_, &located);
    if (status != platform::kNerrSuccess) return PolicyStatus(status);
    policy.controllers = located.controllers;
    policy.ownDomain = located.netbios.empty() ? accountDomain_ : located.netbios;
  } else {
    policy.controllers = {name};
  }
  MutexLock lock(&mu_);
  *policyHandle = nextPolicy_++;
  policies_[*policyHandle] = std::move(policy);
  return platform::kStatusSuccess;
}

LsaStatus SambaNetApi::LsaEnumerateTrustedDomains(platform::LsaHandle policyHandle,
                                                  uint32_t* enumerationContext,
                                                  platform::LsaTrustInformation** buffer,
                                                  uint32_t /*preferredMaximumLength*/,
                                                  uint32_t* countReturned) {
  if (enumerationContext == nullptr || buffer == nullptr || countReturned == nullptr)
    return platform::kStatusInvalidHandle;
  *buffer = nullptr;
  *countReturned = 0;
  Policy policy;
  {
    MutexLock lock(&mu_);
    auto it = policies_.find(policyHandle);
    if (it == policies_.end()) return platform::kStatusInvalidHandle;
    policy = it->second;
  }
  // Everything comes with the first call.
  if (*enumerationContext != 0) return platform::kStatusNoMoreEntries;

  std::vector<Trust> trusts;
  NetStatus status = Trusts(policy.controllers, &trusts);
  if (status != platform::kNerrSuccess) return PolicyStatus(status);
  std::vector<std::string> names;
  if (!policy.ownDomain.empty()) names.push_back(policy.ownDomain);
  for (const Trust& t : trusts) names.push_back(t.netbios);
  bool failed;
  *buffer = NameRecords<platform::LsaTrustInformation>(
      names,
      [](platform::LsaTrustInformation* r, char16_t* name, size_t length, size_t) {
        // Counted in bytes; a name past what 16 bits count is cut there.
        size_t bytes = std::min<size_t>(length * 2, 0xFFFC);
        r->name.length = static_cast<uint16_t>(bytes);
        r->name.maximumLength = static_cast<uint16_t>(bytes + 2);
        r->name.buffer = name;
      },
      &failed);
  if (failed) return platform::kStatusRpcServerUnavailable;
  *countReturned = static_cast<uint32_t>(names.size());
  *enumerationContext = *countReturned;
  return names.empty() ? platform::kStatusNoMoreEntries : platform::kStatusSuccess;
}

LsaStatus SambaNetApi::LsaFreeMemory(void* buffer) {
  platform::FreeNetBuffer(buffer);
  return platform::kStatusSuccess;
}

LsaStatus SambaNetApi::LsaClose(platform::LsaHandle policyHandle) {
  MutexLock lock(&mu_);
  return policies_.erase(policyHandle) == 1 ? platform::kStatusSuccess
                                            : platform::kStatusInvalidHandle;
}

}  // namespace lumisto::netapi
