// One discovery pass: finding domains (through the local security policy or
// the network browser) and their controllers.
//
// Every browser call asks for all entries at once and follows the "more
// data" (234) answers with the same resume handle; results 0 and 234 are the
// only successes, and each failing call is reported as a warning, at every
// pass. A domain for which no controller is found does not enter the list.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/event_sink.h"
#include "base/format.h"
#include "domains/domain_discovery.h"
#include "platform/net_owners.h"
#include "platform/text_conversion.h"

namespace lumisto {

namespace {

using platform::LsaStatus;
using platform::NetStatus;

// The preferred maximum length of one trusted-domain call, in bytes.
constexpr uint32_t kTrustedDomainsPreferredLength = 32000;
// Names of this many bytes or more (128 UTF-16 characters) do not fit the
// buffer a domain name is held in.
constexpr size_t kMaxTrustedNameBytes = 256;
// The local host name buffer.
constexpr int kHostNameBuffer = 128;
// Controllers and backup controllers.
constexpr uint32_t kControllerTypes = platform::kSvTypeDomainCtrl | platform::kSvTypeDomainBakCtrl;

bool BrowserAnswered(NetStatus result) {
  return result == platform::kNerrSuccess || result == platform::kErrorMoreData;
}

// Asks the local browser for the servers of `serverType` (of `domain`, or
// the browser's own with null) until it no longer answers 234: hands the
// entries of each successful call to `take` and the result of each failing
// one to `fail`. Every call's buffer is freed.
template <typename Take, typename Fail>
void EnumServers(platform::NetApi& net, uint32_t serverType, const char16_t* domain, Take take,
                 Fail fail) {
  // Each enumeration starts afresh: a resume handle left over from an
  // enumeration that failed half-way would start this one in its middle.
  uint32_t resume = 0;
  NetStatus result;
  bool more;
  do {
    platform::NetBuffer<platform::ServerInfo101> records(net);
    uint32_t read = 0, total = 0;
    result = net.NetServerEnum(nullptr, 101, records.Out(), platform::kMaxPreferredLength, &read,
                               &total, serverType, domain, &resume);
    more = false;
    if (BrowserAnswered(result)) {
      for (uint32_t i = 0; i < read && records; ++i) take(records[i]);
      // A "more data" answer that brought nothing would be asked again for
      // ever.
      more = result == platform::kErrorMoreData && read > 0;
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

std::u16string NameOf(const platform::ServerInfo101& record) {
  return record.name == nullptr ? std::u16string() : std::u16string(record.name);
}

// Domain names are kept unless empty: the browser reads an empty domain as
// its own, which would file every controller it knows under "".
void TakeDomainName(const platform::ServerInfo101& record, DomainNames* names) {
  std::u16string name = NameOf(record);
  if (!name.empty()) names->push_back(std::move(name));
}

bool TrustedEnumerationAnswered(LsaStatus status) {
  return status == platform::kStatusSuccess || status == platform::kStatusMoreEntries ||
         status == platform::kStatusNoMoreEntries;
}

// Appends the names of one trusted-domain answer to `names`. A name too long
// for the agent's buffer is reported and passed over; the other domains go
// on.
void TakeTrustedNames(EventSink& events, const platform::LsaTrustInformation* records,
                      uint32_t count, DomainNames* names) {
  for (uint32_t i = 0; i < count && records != nullptr; ++i) {
    const platform::LsaUnicodeString& name = records[i].name;
    if (name.length >= kMaxTrustedNameBytes) {
      events.LogEvent(kEventError,
                      "[DomainDiscovery, EnumTrustedDomains], Name too long for string buffer\n");
      continue;
    }
    // The characters are counted, not necessarily terminated. A domain
    // without a name cannot be asked for anything.
    if (name.buffer == nullptr || name.length < 2) continue;
    names->emplace_back(name.buffer, name.length / 2);
  }
}

}  // namespace

platform::LsaHandle GetPolicyHandle(DomainDiscovery& discovery, const char* computerName) {
  DomainServices& services = discovery.Services();
  std::u16string system = platform::AnsiToUtf16(computerName == nullptr ? "" : computerName);
  // Counted in bytes; a name past what 16 bits count is cut there.
  size_t bytes = std::min<size_t>(system.size() * 2, 0xFFFC);
  platform::LsaUnicodeString systemName{static_cast<uint16_t>(bytes),
                                        static_cast<uint16_t>(bytes + 2), system.data()};
  platform::LsaObjectAttributes attributes{};
  platform::LsaHandle handle = 0;
  LsaStatus status = services.net.LsaOpenPolicy(&systemName, &attributes,
                                                platform::kPolicyViewLocalInformation, &handle);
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
    platform::PolicyHandle policy(services.net, GetPolicyHandle(discovery, host));
    uint32_t context = 0;
    for (;;) {
      platform::LsaBuffer<platform::LsaTrustInformation> records(services.net);
      uint32_t count = 0;
      LsaStatus status = services.net.LsaEnumerateTrustedDomains(
          policy.get(), &context, records.Out(), kTrustedDomainsPreferredLength, &count);
      if (!TrustedEnumerationAnswered(status)) {
        services.events.LogEvent(
            kEventError,
            "[DomainDiscovery, EnumTrustedDomains], LsaEnumerateTrustedDomains error\n");
        return;
      }
      TakeTrustedNames(services.events, records.get(), count, &names);
      // An answer without names can only repeat itself: the list is complete.
      if (status == platform::kStatusNoMoreEntries || count == 0) break;
    }
  }
  EnumDomainsControllers(discovery, names);
}

void EnumDomains(DomainDiscovery& discovery) {
  DomainServices& services = discovery.Services();
  DomainNames names;
  EnumServers(
      services.net, platform::kSvTypeDomainEnum, nullptr,
      [&](const platform::ServerInfo101& r) { TakeDomainName(r, &names); },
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
  std::unordered_set<std::u16string> known(names->begin(), names->end());
  // By position: the walk takes in the names appended on the way.
  for (size_t i = 0; i < names->size(); ++i) {
    const std::u16string domain = (*names)[i];
    EnumServers(
        services.net, platform::kSvTypeDomainEnum, domain.c_str(),
        [&](const platform::ServerInfo101& r) {
          std::u16string name = NameOf(r);
          if (!name.empty() && known.insert(name).second) names->push_back(std::move(name));
        },
        [&](NetStatus result) {
          ReportDomainFailure(services.events, result, platform::Utf16ToAnsi(domain));
        });
  }
}

void EnumDomainsControllers(DomainDiscovery& discovery, const DomainNames& names) {
  DomainServices& services = discovery.Services();
  for (const std::u16string& domain : names) {
    const std::string domainName = platform::Utf16ToAnsi(domain);
    EnumServers(
        services.net, kControllerTypes, domain.c_str(),
        [&](const platform::ServerInfo101& r) {
          if ((r.type & kControllerTypes) == 0 || r.name == nullptr || r.name[0] == u'\0') return;
          // Found again: the controller stays as it is. New: added and
          // polled (when DCQInterval is not 0).
          discovery.AddController(domainName, platform::Utf16ToAnsi(r.name), true);
        },
        [&](NetStatus result) { ReportDomainFailure(services.events, result, domainName); });
  }
}

}  // namespace lumisto
