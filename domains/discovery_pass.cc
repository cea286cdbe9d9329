// One discovery pass: finding domains (through the local security policy or
// the network browser) and their controllers.
//
// Every browser call asks for all entries at once and follows the "more
// data" (234) answers with the same resume handle; results 0 and 234 are the
// only successes, and each failing call is reported as a warning, at every
// pass. A domain for which no controller is found does not enter the list.
#include <string>
#include <unordered_set>
#include <vector>

#include "base/event_sink.h"
#include "base/format.h"
#include "domains/domain_discovery.h"

namespace lumisto {

namespace {

using platform::LsaStatus;
using platform::NetStatus;

// Names of this many UTF-16 units or more (256 bytes) do not fit the buffer
// a trusted domain's name is held in.
constexpr size_t kMaxTrustedNameUnits = 128;
// The local host name buffer.
constexpr int kHostNameBuffer = 128;
// Controllers and backup controllers.
constexpr uint32_t kControllerTypes = platform::kSvTypeDomainCtrl | platform::kSvTypeDomainBakCtrl;

bool BrowserAnswered(NetStatus result) {
  return result == platform::kNerrSuccess || result == platform::kErrorMoreData;
}

// Asks the local browser for the servers of `serverType` (of `domain`, or
// the browser's own with an empty one) until it no longer answers 234:
// hands the entries of each successful call to `take` and the result of
// each failing one to `fail`.
template <typename Take, typename Fail>
void EnumServers(platform::NetApi& net, uint32_t serverType, const std::string& domain, Take take,
                 Fail fail) {
  // Each enumeration starts afresh: a resume handle left over from an
  // enumeration that failed half-way would start this one in its middle.
  uint32_t resume = 0;
  std::vector<platform::Server> servers;
  NetStatus result;
  bool more;
  do {
    result = net.NetServerEnum(serverType, domain, &resume, &servers);
    more = false;
    if (BrowserAnswered(result)) {
      for (const platform::Server& server : servers) take(server);
      // A "more data" answer that brought nothing would be asked again for
      // ever.
      more = result == platform::kErrorMoreData && !servers.empty();
    } else {
      fail(result);
    }
  } while (more);
}

// The warning for a failed browser call about domain `domain`; the same
// texts serve the domain walk and the controller search.
void ReportDomainFailure(EventSink& events, NetStatus result, const std::string& domain) {
  if (result == platform::kErrorNoBrowserServersFound) {
    events.LogEvent(kEventWarning, FormatBounded(kMessageBufferSize,
                                                 "EnumDomainsControllers: "
                                                 "ERROR_NO_BROWSER_SERVERS_FOUND while trying to "
                                                 "get Domain Controllers from %s",
                                                 domain.c_str()));
  } else {
    events.LogEvent(kEventWarning,
                    FormatBounded(kMessageBufferSize,
                                  "EnumDomainsControllers: error %d while trying to get Domain "
                                  "Controllers from %s",
                                  static_cast<int>(result), domain.c_str()));
  }
}

// A name up to a NUL it may hold: the domain list holds texts, which end
// there.
std::string NameOf(const std::string& name) { return name.c_str(); }

// Domain names are kept unless empty: the browser reads an empty domain as
// its own, which would file every controller it knows under "".
void TakeDomainName(const platform::Server& server, DomainNames* names) {
  std::string name = NameOf(server.name);
  if (!name.empty()) names->push_back(std::move(name));
}

// The UTF-16 units a UTF-8 text takes: one per character, two for one past
// the basic plane (a lead byte of four).
size_t Utf16Units(const std::string& text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

bool TrustedEnumerationAnswered(LsaStatus status) {
  return status == platform::kStatusSuccess || status == platform::kStatusMoreEntries ||
         status == platform::kStatusNoMoreEntries;
}

// Appends the names of one trusted-domain answer to `names`. A name too long
// for the agent's buffer is reported and passed over; the other domains go
// on.
void TakeTrustedNames(EventSink& events, const std::vector<std::string>& answer,
                      DomainNames* names) {
  for (const std::string& name : answer) {
    if (Utf16Units(name) >= kMaxTrustedNameUnits) {
      events.LogEvent(kEventError,
                      "[DomainDiscovery, EnumTrustedDomains], Name too long for string buffer\n");
      continue;
    }
    // A domain without a name cannot be asked for anything.
    std::string domain = NameOf(name);
    if (!domain.empty()) names->push_back(std::move(domain));
  }
}

// An open security policy, closed when it goes out of scope; 0 is none.
class PolicyHandle {
 public:
  PolicyHandle(platform::NetApi& net, platform::LsaHandle handle) : net_(net), handle_(handle) {}
  ~PolicyHandle() {
    if (handle_ != 0) net_.LsaClose(handle_);
  }
  PolicyHandle(const PolicyHandle&) = delete;
  PolicyHandle& operator=(const PolicyHandle&) = delete;
  platform::LsaHandle get() const { return handle_; }

 private:
  platform::NetApi& net_;
  const platform::LsaHandle handle_;
};

}  // namespace

platform::LsaHandle GetPolicyHandle(DomainDiscovery& discovery, const char* computerName) {
  DomainServices& services = discovery.Services();
  platform::LsaHandle handle = 0;
  LsaStatus status =
      services.net.LsaOpenPolicy(computerName == nullptr ? "" : computerName, &handle);
  if (status != platform::kStatusSuccess) {
    services.events.LogEvent(kEventError, "[DomainDiscovery, GetPolicyHandle], OpenPolicy error\n");
    return 0;
  }
  return handle;
}

void EnumTrustedDomains(DomainDiscovery& discovery) {
  DomainServices& services = discovery.Services();
  char host[kHostNameBuffer];
  if (services.names == nullptr || services.names->GetHostName(host, sizeof host) != 0)
    host[0] = '\0';
  DomainNames names;
  {
    // Without a handle the enumeration below fails and is reported there.
    PolicyHandle policy(services.net, GetPolicyHandle(discovery, host));
    uint32_t context = 0;
    std::vector<std::string> answer;
    for (;;) {
      LsaStatus status = services.net.LsaEnumerateTrustedDomains(policy.get(), &context, &answer);
      if (!TrustedEnumerationAnswered(status)) {
        services.events.LogEvent(
            kEventError,
            "[DomainDiscovery, EnumTrustedDomains], LsaEnumerateTrustedDomains error\n");
        return;
      }
      TakeTrustedNames(services.events, answer, &names);
      // An answer without names can only repeat itself: the list is complete.
      if (status == platform::kStatusNoMoreEntries || answer.empty()) break;
    }
  }
  EnumDomainsControllers(discovery, names);
}

void EnumDomains(DomainDiscovery& discovery) {
  DomainServices& services = discovery.Services();
  DomainNames names;
  EnumServers(
      services.net, platform::kSvTypeDomainEnum, std::string(),
      [&](const platform::Server& server) { TakeDomainName(server, &names); },
      [&](NetStatus result) {
        services.events.LogEvent(
            kEventWarning,
            FormatBounded(kMessageBufferSize, "EnumDomains: error %d while trying to get domains",
                          static_cast<int>(result)));
      });
  EnumDomainsAgain(discovery, &names);
  EnumDomainsControllers(discovery, names);
}

void EnumDomainsAgain(DomainDiscovery& discovery, DomainNames* names) {
  DomainServices& services = discovery.Services();
  std::unordered_set<std::string> known(names->begin(), names->end());
  // By position: the walk takes in the names appended on the way.
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string domain = (*names)[i];
    EnumServers(
        services.net, platform::kSvTypeDomainEnum, domain,
        [&](const platform::Server& server) {
          std::string name = NameOf(server.name);
          if (!name.empty() && known.insert(name).second) names->push_back(std::move(name));
        },
        [&](NetStatus result) { ReportDomainFailure(services.events, result, domain); });
  }
}

void EnumDomainsControllers(DomainDiscovery& discovery, const DomainNames& names) {
  DomainServices& services = discovery.Services();
  for (const std::string& domain : names) {
    EnumServers(
        services.net, kControllerTypes, domain,
        [&](const platform::Server& server) {
          const std::string name = NameOf(server.name);
          if ((server.type & kControllerTypes) == 0 || name.empty()) return;
          // Found again: the controller stays as it is. New: added and
          // polled (when DCQInterval is not 0).
          discovery.AddController(domain, name, true);
        },
        [&](NetStatus result) { ReportDomainFailure(services.events, result, domain); });
  }
}

}  // namespace lumisto
