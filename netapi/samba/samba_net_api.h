// The network management and security policy calls answered by real domain
// controllers (Windows or Samba), asked through the network bridge
// (lumisto-netbridge, which speaks SMB and DCE/RPC through Samba's client).
//
// Each call is one or a few bridge requests; answers and results are those
// of platform/netapi.h (the bridge speaks UTF-8, as the interface does), so
// session polling, discovery and the directory work as they do with any
// other network:
//
//   NetSessionEnum      srvsvc NetSessEnum at level 502; a controller that
//                       answers "invalid level" (Samba serves 0 and 1 only)
//                       is asked at 10, then 1, and the level that answered
//                       is kept for it. Client names lose their leading
//                       backslashes and user names their "DOMAIN\" prefix,
//                       as a Windows controller gives them at level 502.
//   NetQueryDisplayInformation
//                       samr QueryDisplayInfo; a page as full as asked
//                       answers 234 (more), continued from the next index.
//   NetUserGetGroups    samr GetGroupsForUser; an unknown user answers 2221.
//   NetServerEnum       there is no browser: the controllers of a domain are
//                       those of its DNS service records
//                       (_ldap._tcp.dc._msdcs.<domain>), the one the PDC
//                       record names with type 8 (controller), the others
//                       16 (backup controller), named by their DNS names.
//                       The domains the browser knows are the agent's own
//                       domain (that of its account) and the domains it
//                       trusts; the domains a domain knows are the domains
//                       it trusts. A domain none of whose controllers is
//                       found answers 6118.
//   LsaOpenPolicy       the agent's machine is not a controller: its own
//                       policy (no name, or this machine's name) stands for
//                       that of the account's domain, opened on the first of
//                       its controllers that answers; another name opens that
//                       controller's policy.
//   LsaEnumerateTrustedDomains
//                       the account's domain first, as a member machine
//                       lists its own domain, then the domains it trusts
//                       (outgoing trusts, lsa EnumTrustedDomainsEx), all in
//                       the first call; the next answers "no more entries".
//
// A call the bridge cannot answer (none runs, it ended, the time ran out)
// answers 53; the security policy's calls then answer "server unavailable".
// Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "netapi/samba/bridge_client.h"
#include "platform/netapi.h"

namespace lumisto::netapi {

struct SambaSettings {
  BridgeSettings bridge;
  // The domain of the agent's account (NetBIOS or DNS name): the agent's
  // own domain.
  std::string accountDomain;
  // This machine's host name: a policy opened under it is the account
  // domain's.
  std::string localHostName;
};

class SambaNetApi : public platform::NetApi {
 public:
  // `launcher`, `threads` and `events` must outlive this object.
  SambaNetApi(platform::ProcessLauncher& launcher, platform::ThreadStarter& threads,
              EventSink& events, SambaSettings settings);

  // Starts the bridge now, so that one that cannot work is reported at
  // start-up. False when it does not run.
  bool Start() { return bridge_.Start(); }
  // The bridge's process id, 0 when none runs. For tests.
  int BridgeId() { return bridge_.BridgeId(); }

  platform::NetStatus NetSessionEnum(const std::string& server, uint32_t* resume,
                                     std::vector<platform::Session>* out) override;
  platform::NetStatus NetServerEnum(uint32_t serverType, const std::string& domain,
                                    uint32_t* resume, std::vector<platform::Server>* out) override;
  platform::NetStatus NetQueryDisplayInformation(const std::string& server,
                                                 platform::DisplayKind kind, uint32_t index,
                                                 uint32_t entriesRequested,
                                                 std::vector<platform::DisplayEntry>* out) override;
  platform::NetStatus NetUserGetGroups(const std::string& server, const std::string& user,
                                       std::vector<std::string>* groups) override;
  platform::LsaStatus LsaOpenPolicy(const std::string& systemName,
                                    platform::LsaHandle* policy) override;
  platform::LsaStatus LsaEnumerateTrustedDomains(platform::LsaHandle policy, uint32_t* context,
                                                 std::vector<std::string>* names) override;
  platform::LsaStatus LsaClose(platform::LsaHandle policy) override;

 private:
  // A domain as the DNS records give it.
  struct Located {
    std::string dns;
    std::string netbios;
    std::vector<std::string> controllers;  // in the order of the records
    std::vector<bool> pdc;                 // per controller
  };
  // A domain a domain trusts.
  struct Trust {
    std::string netbios;
    std::string dns;
  };
  // An open policy: the controllers to ask (the account domain's, or the
  // one named), and the account domain's own name when it is that one.
  struct Policy {
    std::vector<std::string> controllers;
    std::string ownDomain;
  };

  // One bridge request; the answer's status, 53 when the bridge gave none.
  platform::NetStatus Ask(nlohmann::json request, nlohmann::json* answer);
  // The controllers of `domain` (NetBIOS or DNS name).
  platform::NetStatus Locate(const std::string& domain, Located* located);
  // The domains that the domain of `controllers` trusts, from the first of
  // them that answers; their DNS names are kept for Locate.
  platform::NetStatus Trusts(const std::vector<std::string>& controllers,
                             std::vector<Trust>* trusts);
  // The account's domain and the domains it trusts (`withOwn`), or the
  // domains `domain` trusts.
  platform::NetStatus KnownDomains(const std::string& domain, std::vector<std::string>* names);

  BridgeClient bridge_;
  const std::string accountDomain_;
  const std::string localHostName_;

  Mutex mu_;
  // Controller -> the session level it serves.
  std::map<std::string, uint32_t> sessionLevels_ GUARDED_BY(mu_);
  // NetBIOS name -> DNS name.
  std::map<std::string, std::string> dnsNames_ GUARDED_BY(mu_);
  std::map<platform::LsaHandle, Policy> policies_ GUARDED_BY(mu_);
  platform::LsaHandle nextPolicy_ GUARDED_BY(mu_) = 1;
};

}  // namespace lumisto::netapi
