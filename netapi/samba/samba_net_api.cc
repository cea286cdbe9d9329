#include "netapi/samba/samba_net_api.h"

#include <algorithm>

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

// Leading backslashes gone: "\\WS1" is "WS1".
std::string WithoutBackslashes(std::string name) {
  size_t first = name.find_first_not_of('\\');
  return first == std::string::npos ? std::string() : name.substr(first);
}

// A server name as the calls take it: "DC1" or "\\DC1".
std::string PlainServerName(const std::string& server) { return WithoutBackslashes(server); }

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

NetStatus SambaNetApi::NetSessionEnum(const std::string& serverName, uint32_t* resume,
                                      std::vector<platform::Session>* out) {
  out->clear();
  const std::string server = PlainServerName(serverName);
  const std::string key = Lower(server);
  uint32_t tried;
  {
    MutexLock lock(&mu_);
    auto it = sessionLevels_.find(key);
    tried = it == sessionLevels_.end() ? kSessionLevels[0] : it->second;
  }
  json request = {{"op", "sessions"}, {"server", server}, {"resume", *resume}};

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
  out->reserve(sessions.size());
  for (const json& s : sessions)
    out->push_back(
        platform::Session{WithoutBackslashes(Text(s, "client")), UserName(Text(s, "user"))});
  *resume = Number(answer, "resume");
  return status;
}

NetStatus SambaNetApi::NetQueryDisplayInformation(const std::string& server,
                                                  platform::DisplayKind kind, uint32_t index,
                                                  uint32_t entriesRequested,
                                                  std::vector<platform::DisplayEntry>* out) {
  out->clear();
  const uint32_t count = std::clamp<uint32_t>(entriesRequested, 1, kMaxDisplayEntries);
  json answer;
  NetStatus status = Ask({{"op", kind == platform::DisplayKind::kUsers ? "users" : "groups"},
                          {"server", PlainServerName(server)},
                          {"index", index},
                          {"count", count}},
                         &answer);
  if (status != platform::kNerrSuccess) return status;
  for (const json& e : List(answer, "entries"))
    out->push_back(platform::DisplayEntry{Text(e, "name"), Number(e, "next")});
  // The controller does not say whether more follow: a page as full as
  // asked may have a next one; the page after the last is empty.
  return out->size() >= count ? platform::kErrorMoreData : platform::kNerrSuccess;
}

NetStatus SambaNetApi::NetUserGetGroups(const std::string& server, const std::string& user,
                                        std::vector<std::string>* groups) {
  groups->clear();
  json answer;
  NetStatus status =
      Ask({{"op", "userGroups"}, {"server", PlainServerName(server)}, {"user", user}}, &answer);
  if (status != platform::kNerrSuccess) return status;
  for (const json& g : List(answer, "groups"))
    if (g.is_string()) groups->push_back(g.get<std::string>());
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

NetStatus SambaNetApi::NetServerEnum(uint32_t serverType, const std::string& domain,
                                     uint32_t* resume, std::vector<platform::Server>* out) {
  out->clear();
  *resume = 0;
  std::vector<std::string> names;
  std::vector<uint32_t> types;
  NetStatus status;
  if ((serverType & platform::kSvTypeDomainEnum) != 0) {
    status = KnownDomains(domain, &names);
    types.assign(names.size(), platform::kSvTypeDomainEnum);
  } else {
    Located located;
    status = Locate(domain.empty() ? accountDomain_ : domain, &located);
    for (size_t i = 0; status == platform::kNerrSuccess && i < located.controllers.size(); ++i) {
      uint32_t type = located.pdc[i] ? platform::kSvTypeDomainCtrl : platform::kSvTypeDomainBakCtrl;
      if ((serverType & type) == 0) continue;
      names.push_back(located.controllers[i]);
      types.push_back(type);
    }
  }
  if (status != platform::kNerrSuccess) return status;
  for (size_t i = 0; i < names.size(); ++i) out->push_back(platform::Server{names[i], types[i]});
  return platform::kNerrSuccess;
}

LsaStatus SambaNetApi::LsaOpenPolicy(const std::string& systemName, platform::LsaHandle* handle) {
  *handle = 0;
  const std::string name = WithoutBackslashes(systemName);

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
  *handle = nextPolicy_++;
  policies_[*handle] = std::move(policy);
  return platform::kStatusSuccess;
}

LsaStatus SambaNetApi::LsaEnumerateTrustedDomains(platform::LsaHandle handle, uint32_t* context,
                                                  std::vector<std::string>* names) {
  names->clear();
  Policy policy;
  {
    MutexLock lock(&mu_);
    auto it = policies_.find(handle);
    if (it == policies_.end()) return platform::kStatusInvalidHandle;
    policy = it->second;
  }
  // Everything comes with the first call.
  if (*context != 0) return platform::kStatusNoMoreEntries;

  std::vector<Trust> trusts;
  NetStatus status = Trusts(policy.controllers, &trusts);
  if (status != platform::kNerrSuccess) return PolicyStatus(status);
  if (!policy.ownDomain.empty()) names->push_back(policy.ownDomain);
  for (const Trust& t : trusts) names->push_back(t.netbios);
  *context = static_cast<uint32_t>(names->size());
  return names->empty() ? platform::kStatusNoMoreEntries : platform::kStatusSuccess;
}

LsaStatus SambaNetApi::LsaClose(platform::LsaHandle handle) {
  MutexLock lock(&mu_);
  return policies_.erase(handle) == 1 ? platform::kStatusSuccess : platform::kStatusInvalidHandle;
}

}  // namespace lumisto::netapi
