// The answers of the simulated network, call by call (the description's
// layout is in netapi/simulated/simulated_network.h).
#include "netapi/simulated/simulated_network.h"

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

// A server name as the calls take it: "DC1" or "\\DC1".
std::string PlainServerName(const std::string& server) {
  size_t first = server.find_first_not_of('\\');
  return first == std::string::npos ? std::string() : server.substr(first);
}

// The controller a call names in `network` (null: none) and that
// controller's own answer to the call (`status`): kNerrSuccess with
// `*controller` set, or what ends the call (no such controller, the
// controller's failure).
NetStatus ReachController(const SimulatedNetwork* network, const std::string& server,
                          NetStatus SimulatedController::*status,
                          const SimulatedController** controller) {
  *controller = network ? network->FindController(PlainServerName(server)) : nullptr;
  if (*controller == nullptr) return kErrorBadNetpath;
  return (*controller)->*status;
}

}  // namespace

NetStatus ModelNetApi::NetSessionEnum(const std::string& server, uint32_t* resume,
                                      std::vector<Session>* out) {
  out->clear();
  auto network = Current();
  const SimulatedController* c;
  NetStatus status =
      ReachController(network.get(), server, &SimulatedController::sessionStatus, &c);
  if (status != kNerrSuccess) return status;

  Page page = Slice(c->sessions.size(), *resume, network->pageSize);
  out->reserve(page.end - page.begin);
  for (size_t i = page.begin; i < page.end; ++i)
    out->push_back(Session{c->sessions[i].client, c->sessions[i].user});
  *resume = page.more ? static_cast<uint32_t>(page.end) : 0;
  return page.more ? kErrorMoreData : kNerrSuccess;
}

NetStatus ModelNetApi::NetServerEnum(uint32_t serverType, const std::string& domain,
                                     uint32_t* resume, std::vector<Server>* out) {
  out->clear();
  auto network = Current();
  if (network == nullptr) return kErrorNoBrowserServersFound;

  if (!domain.empty()) {
    auto it = network->statusFor.find(domain);
    if (it != network->statusFor.end() && it->second != kNerrSuccess) return it->second;
  }
  std::vector<Server> servers;
  if ((serverType & kSvTypeDomainEnum) != 0) {
    const std::vector<std::string>* names = nullptr;
    if (domain.empty()) {
      if (network->browserStatus != kNerrSuccess) return network->browserStatus;
      names = &network->browserDomains;
    } else {
      auto it = network->domainsKnownBy.find(domain);
      if (it != network->domainsKnownBy.end()) names = &it->second;
    }
    if (names != nullptr)
      for (const auto& name : *names) servers.push_back(Server{name, kSvTypeDomainEnum});
  } else {
    for (const auto& c : network->controllers) {
      if (!domain.empty() && c.domain != domain) continue;
      servers.push_back(Server{c.name, c.type});
    }
  }
  Page page = Slice(servers.size(), *resume, network->pageSize);
  out->assign(servers.begin() + page.begin, servers.begin() + page.end);
  *resume = page.more ? static_cast<uint32_t>(page.end) : 0;
  return page.more ? kErrorMoreData : kNerrSuccess;
}

NetStatus ModelNetApi::NetQueryDisplayInformation(const std::string& server, DisplayKind kind,
                                                  uint32_t index, uint32_t entriesRequested,
                                                  std::vector<DisplayEntry>* out) {
  out->clear();
  auto network = Current();
  const bool users = kind == DisplayKind::kUsers;
  const SimulatedController* c;
  NetStatus status = ReachController(
      network.get(), server,
      users ? &SimulatedController::usersStatus : &SimulatedController::groupsStatus, &c);
  if (status != kNerrSuccess) return status;
  const std::vector<std::string>& names = users ? c->users : c->groups;

  // An entry's next index is its position plus one: a call from index k
  // continues with the entry at position k.
  size_t limit = entriesRequested == 0 ? 1 : entriesRequested;
  if (network->pageSize != 0 && network->pageSize < limit) limit = network->pageSize;
  Page page = Slice(names.size(), index, limit);
  out->reserve(page.end - page.begin);
  for (size_t i = page.begin; i < page.end; ++i)
    out->push_back(DisplayEntry{names[i], static_cast<uint32_t>(i + 1)});
  return page.more ? kErrorMoreData : kNerrSuccess;
}

NetStatus ModelNetApi::NetUserGetGroups(const std::string& server, const std::string& user,
                                        std::vector<std::string>* groups) {
  groups->clear();
  auto network = Current();
  const SimulatedController* c;
  NetStatus status =
      ReachController(network.get(), server, &SimulatedController::userGroupsStatus, &c);
  if (status != kNerrSuccess) return status;
  auto it = c->memberOf.find(user);
  if (it == c->memberOf.end()) return kNerrUserNotFound;

  // No resume position: a split answer always begins with the first group.
  Page page = Slice(it->second.size(), 0, network->pageSize);
  groups->assign(it->second.begin(), it->second.begin() + page.end);
  return page.more ? kErrorMoreData : kNerrSuccess;
}

LsaStatus ModelNetApi::LsaOpenPolicy(const std::string& /*systemName*/, LsaHandle* policy) {
  *policy = 0;
  auto network = Current();
  if (network == nullptr) return kStatusRpcServerUnavailable;
  if (network->openPolicyStatus != kStatusSuccess) return network->openPolicyStatus;
  MutexLock lock(&policyMu_);
  *policy = nextPolicy_++;
  openPolicies_.insert(*policy);
  return kStatusSuccess;
}

LsaStatus ModelNetApi::LsaEnumerateTrustedDomains(LsaHandle policy, uint32_t* context,
                                                  std::vector<std::string>* names) {
  names->clear();
  {
    MutexLock lock(&policyMu_);
    if (openPolicies_.count(policy) == 0) return kStatusInvalidHandle;
  }
  auto network = Current();
  if (network == nullptr) return kStatusRpcServerUnavailable;
  if (network->trustedDomainsStatus != kStatusSuccess) return network->trustedDomainsStatus;

  const auto& trusted = network->trustedDomains;
  if (*context >= trusted.size()) return kStatusNoMoreEntries;
  Page page = Slice(trusted.size(), *context, network->pageSize);
  names->assign(trusted.begin() + page.begin, trusted.begin() + page.end);
  *context = static_cast<uint32_t>(page.end);
  return page.more ? kStatusMoreEntries : kStatusSuccess;
}

LsaStatus ModelNetApi::LsaClose(LsaHandle policy) {
  MutexLock lock(&policyMu_);
  return openPolicies_.erase(policy) == 1 ? kStatusSuccess : kStatusInvalidHandle;
}

}  // namespace lumisto::netapi
