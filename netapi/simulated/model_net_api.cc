// The answers of the simulated network, call by call (the description's
// layout is in netapi/simulated/simulated_network.h).
#include <unistd.h>

#include <cstring>

#include "netapi/simulated/simulated_network.h"
#include "platform/net_buffer.h"

namespace lumisto::netapi {

using namespace platform;

namespace {

// The records one call returns out of `total`, from `start`, at most `limit`
// of them (0: no limit), and whether more follow.
struct Page {
  size_t begin;
  size_t end;
  bool more;
};

Page Slice(size_t total, size_t start, size_t limit) {
  size_t begin = start < total ? start : total;
  size_t end = (limit == 0 || total - begin <= limit) ? total : begin + limit;
  return Page{begin, end, end < total};
}

std::u16string_view View(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// A server name as the calls take it: "DC1" or "\\DC1".
std::u16string_view PlainServerName(const char16_t* serverName) {
  std::u16string_view name = View(serverName);
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  return name;
}

// Empties a call's results first, so that they are empty whatever it
// returns; false when one of them is missing.
template <typename Record>
bool EmptyResults(Record** buffer, uint32_t* entriesRead, uint32_t* totalEntries) {
  if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr) return false;
  *buffer = nullptr;
  *entriesRead = *totalEntries = 0;
  return true;
}

// The controller a call names in `network` (null: none) and that
// controller's own answer to the call (`status`): kNerrSuccess with
// `*controller` set, or what ends the call (no such controller, a level the
// call does not have, the controller's failure).
NetStatus ReachController(const SimulatedNetwork* network, const char16_t* serverName,
                          bool levelKnown, NetStatus SimulatedController::*status,
                          const SimulatedController** controller) {
  *controller = network ? network->FindController(PlainServerName(serverName)) : nullptr;
  if (*controller == nullptr) return kErrorBadNetpath;
  if (!levelKnown) return kErrorInvalidLevel;
  return (*controller)->*status;
}

template <typename Record>
Record* AllocateRecords(size_t count, const std::vector<std::u16string_view>& texts,
                        std::vector<char16_t*>* copies) {
  return static_cast<Record*>(AllocateNetBuffer(sizeof(Record), count, texts, copies));
}

// Records carrying one name each, for the name lists of every call but the
// sessions'.
template <typename Record, typename Fill>
Record* NameRecords(const std::vector<std::u16string>& names, const Page& page, Fill fill) {
  std::vector<std::u16string_view> texts(names.begin() + page.begin, names.begin() + page.end);
  std::vector<char16_t*> copies;
  Record* records = AllocateRecords<Record>(texts.size(), texts, &copies);
  if (records == nullptr) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) fill(&records[i], copies[i], page.begin + i);
  return records;
}

}  // namespace

NetStatus ModelNetApi::NetSessionEnum(const char16_t* serverName, const char16_t* clientName,
                                      const char16_t* userName, uint32_t level,
                                      SessionInfo502** buffer, uint32_t /*prefMaxLength*/,
                                      uint32_t* entriesRead, uint32_t* totalEntries,
                                      uint32_t* resumeHandle) {
  if (!EmptyResults(buffer, entriesRead, totalEntries)) return kErrorInvalidParameter;
  auto network = Current();
  const SimulatedController* c;
  NetStatus status = ReachController(network.get(), serverName, level == 502,
                                     &SimulatedController::sessionStatus, &c);
  if (status != kNerrSuccess) return status;

  std::u16string_view client = PlainServerName(clientName), user = View(userName);
  std::vector<const SimulatedSession*> matching;
  matching.reserve(c->sessions.size());
  for (const auto& s : c->sessions) {
    if (!client.empty() && s.client != client) continue;
    if (!user.empty() && s.user != user) continue;
    matching.push_back(&s);
  }
  Page page = Slice(matching.size(), resumeHandle ? *resumeHandle : 0, network->pageSize);
  std::vector<std::u16string_view> texts;
  texts.reserve(2 * (page.end - page.begin));
  for (size_t i = page.begin; i < page.end; ++i) {
    texts.push_back(matching[i]->client);
    texts.push_back(matching[i]->user);
  }
  std::vector<char16_t*> copies;
  size_t count = page.end - page.begin;
  SessionInfo502* records = AllocateRecords<SessionInfo502>(count, texts, &copies);
  if (count > 0 && records == nullptr) return kErrorNotEnoughMemory;
  for (size_t i = 0; i < count; ++i) {
    records[i].clientName = copies[2 * i];
    records[i].userName = copies[2 * i + 1];
  }
  *buffer = records;
  *entriesRead = static_cast<uint32_t>(count);
  *totalEntries = static_cast<uint32_t>(matching.size() - page.begin);
  if (resumeHandle != nullptr) *resumeHandle = page.more ? static_cast<uint32_t>(page.end) : 0;
  return page.more ? kErrorMoreData : kNerrSuccess;
}

NetStatus ModelNetApi::NetServerEnum(const char16_t* serverName, uint32_t level,
                                     ServerInfo101** buffer, uint32_t /*prefMaxLength*/,
                                     uint32_t* entriesRead, uint32_t* totalEntries,
                                     uint32_t serverType, const char16_t* domain,
                                     uint32_t* resumeHandle) {
  if (!EmptyResults(buffer, entriesRead, totalEntries)) return kErrorInvalidParameter;
  auto network = Current();
  // Only the local browser is simulated.
  if (network == nullptr || !PlainServerName(serverName).empty())
    return kErrorNoBrowserServersFound;
  if (level != 101) return kErrorInvalidLevel;

  std::u16string_view domainName = View(domain);
  if (!domainName.empty()) {
    auto it = network->statusFor.find(std::u16string(domainName));
    if (it != network->statusFor.end() && it->second != kNerrSuccess) return it->second;
  }
  std::vector<std::u16string> names;
  std::vector<uint32_t> types;
  if ((serverType & kSvTypeDomainEnum) != 0) {
    if (domainName.empty()) {
      if (network->browserStatus != kNerrSuccess) return network->browserStatus;
      names = network->browserDomains;
    } else {
      auto it = network->domainsKnownBy.find(std::u16string(domainName));
      if (it != network->domainsKnownBy.end()) names = it->second;
    }
    types.assign(names.size(), kSvTypeDomainEnum);
  } else {
    for (const auto& c : network->controllers) {
      if (!domainName.empty() && c.domain != domainName) continue;
      names.push_back(c.name);
      types.push_back(c.type);
    }
  }
  Page page = Slice(names.size(), resumeHandle ? *resumeHandle : 0, network->pageSize);
  ServerInfo101* records =
      NameRecords<ServerInfo101>(names, page, [&](ServerInfo101* r, char16_t* name, size_t i) {
        r->name = name;
        r->type = types[i];
      });
  if (page.end > page.begin && records == nullptr) return kErrorNotEnoughMemory;
  *buffer = records;
  *entriesRead = static_cast<uint32_t>(page.end - page.begin);
  *totalEntries = static_cast<uint32_t>(names.size() - page.begin);
  if (resumeHandle != nullptr) *resumeHandle = page.more ? static_cast<uint32_t>(page.end) : 0;
  return page.more ? kErrorMoreData : kNerrSuccess;
}

NetStatus ModelNetApi::NetQueryDisplayInformation(const char16_t* serverName, uint32_t level,
                                                  uint32_t index, uint32_t entriesRequested,
                                                  uint32_t /*prefMaxLength*/,
                                                  uint32_t* returnedEntryCount,
                                                  void** sortedBuffer) {
  if (returnedEntryCount == nullptr || sortedBuffer == nullptr) return kErrorInvalidParameter;
  *sortedBuffer = nullptr;
  *returnedEntryCount = 0;
  auto network = Current();
  const SimulatedController* c;
  NetStatus status = ReachController(
      network.get(), serverName, level == 1 || level == 3,
      level == 1 ? &SimulatedController::usersStatus : &SimulatedController::groupsStatus, &c);
  if (status != kNerrSuccess) return status;
  const std::vector<std::u16string>& names = level == 1 ? c->users : c->groups;

  // A record's next index is its position plus one: a call from index k
  // continues with the record at position k.
  size_t limit = entriesRequested == 0 ? 1 : entriesRequested;
  if (network->pageSize != 0 && network->pageSize < limit) limit = network->pageSize;
  Page page = Slice(names.size(), index, limit);
  void* records;
  if (level == 1) {
    records =
        NameRecords<NetDisplayUser>(names, page, [](NetDisplayUser* r, char16_t* n, size_t i) {
          r->name = n;
          r->nextIndex = static_cast<uint32_t>(i + 1);
        });
  } else {
    records =
        NameRecords<NetDisplayGroup>(names, page, [](NetDisplayGroup* r, char16_t* n, size_t i) {
          r->name = n;
          r->nextIndex = static_cast<uint32_t>(i + 1);
        });
  }
  if (page.end > page.begin && records == nullptr) return kErrorNotEnoughMemory;
  *sortedBuffer = records;
  *returnedEntryCount = static_cast<uint32_t>(page.end - page.begin);
  return page.more ? kErrorMoreData : kNerrSuccess;
}

NetStatus ModelNetApi::NetUserGetGroups(const char16_t* serverName, const char16_t* userName,
                                        uint32_t level, GroupUsersInfo0** buffer,
                                        uint32_t /*prefMaxLength*/, uint32_t* entriesRead,
                                        uint32_t* totalEntries) {
  if (!EmptyResults(buffer, entriesRead, totalEntries)) return kErrorInvalidParameter;
  auto network = Current();
  const SimulatedController* c;
  NetStatus status = ReachController(network.get(), serverName, level == 0,
                                     &SimulatedController::userGroupsStatus, &c);
  if (status != kNerrSuccess) return status;
  if (userName == nullptr) return kErrorInvalidParameter;
  auto it = c->memberOf.find(std::u16string(userName));
  if (it == c->memberOf.end()) return kNerrUserNotFound;

  // No resume position: a split answer always begins with the first group.
  Page page = Slice(it->second.size(), 0, network->pageSize);
  GroupUsersInfo0* records = NameRecords<GroupUsersInfo0>(
      it->second, page, [](GroupUsersInfo0* r, char16_t* name, size_t) { r->name = name; });
  if (page.end > page.begin && records == nullptr) return kErrorNotEnoughMemory;
  *buffer = records;
  *entriesRead = static_cast<uint32_t>(page.end);
  *totalEntries = static_cast<uint32_t>(it->second.size());
  return page.more ? kErrorMoreData : kNerrSuccess;
}

NetStatus ModelNetApi::NetApiBufferFree(void* buffer) {
  FreeNetBuffer(buffer);
  return kNerrSuccess;
}

LsaStatus ModelNetApi::LsaOpenPolicy(const LsaUnicodeString* /*systemName*/,
                                     const LsaObjectAttributes* /*objectAttributes*/,
                                     uint32_t /*desiredAccess*/, LsaHandle* policyHandle) {
  if (policyHandle == nullptr) return kStatusInvalidHandle;
  *policyHandle = 0;
  auto network = Current();
  if (network == nullptr) return kStatusRpcServerUnavailable;
  if (network->openPolicyStatus != kStatusSuccess) return network->openPolicyStatus;
  MutexLock lock(&policyMu_);
  *policyHandle = nextPolicy_++;
  openPolicies_.insert(*policyHandle);
  return kStatusSuccess;
}

LsaStatus ModelNetApi::LsaEnumerateTrustedDomains(LsaHandle policyHandle,
                                                  uint32_t* enumerationContext,
                                                  LsaTrustInformation** buffer,
                                                  uint32_t /*preferredMaximumLength*/,
                                                  uint32_t* countReturned) {
  if (buffer == nullptr || countReturned == nullptr || enumerationContext == nullptr)
    return kStatusInvalidHandle;
  *buffer = nullptr;
  *countReturned = 0;
  {
    MutexLock lock(&policyMu_);
    if (openPolicies_.count(policyHandle) == 0) return kStatusInvalidHandle;
  }
  auto network = Current();
  if (network == nullptr) return kStatusRpcServerUnavailable;
  if (network->trustedDomainsStatus != kStatusSuccess) return network->trustedDomainsStatus;

  const auto& names = network->trustedDomains;
  if (*enumerationContext >= names.size()) return kStatusNoMoreEntries;
  Page page = Slice(names.size(), *enumerationContext, network->pageSize);
  LsaTrustInformation* records = NameRecords<LsaTrustInformation>(
      names, page, [&](LsaTrustInformation* r, char16_t* name, size_t i) {
        // Lengths are in bytes; a name past what 16 bits count is cut there.
        size_t bytes = names[i].size() * sizeof(char16_t);
        if (bytes > 0xFFFC) bytes = 0xFFFC;
        r->name.length = static_cast<uint16_t>(bytes);
        r->name.maximumLength = static_cast<uint16_t>(bytes + sizeof(char16_t));
        r->name.buffer = name;
      });
  if (records == nullptr) return kStatusRpcServerUnavailable;
  *buffer = records;
  *countReturned = static_cast<uint32_t>(page.end - page.begin);
  *enumerationContext = static_cast<uint32_t>(page.end);
  return page.more ? kStatusMoreEntries : kStatusSuccess;
}

LsaStatus ModelNetApi::LsaFreeMemory(void* buffer) {
  FreeNetBuffer(buffer);
  return kStatusSuccess;
}

LsaStatus ModelNetApi::LsaClose(LsaHandle policyHandle) {
  MutexLock lock(&policyMu_);
  return openPolicies_.erase(policyHandle) == 1 ? kStatusSuccess : kStatusInvalidHandle;
}

}  // namespace lumisto::netapi
