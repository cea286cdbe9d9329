// The backend of a network in which nothing answers: what the agent asks
// when the settings name no backend it can work with (an unknown
// NetworkBackend, a samba backend whose settings cannot work). Every call
// fails as an unreachable network fails: 53 (ERROR_BAD_NETPATH) for the
// calls to a controller, 6118 (ERROR_NO_BROWSER_SERVERS_FOUND) for the
// browser, kStatusRpcServerUnavailable for the security policy (and
// kStatusInvalidHandle for a policy that was never opened). Holds nothing;
// thread-safe.
#pragma once

#include "platform/netapi.h"

namespace lumisto::netapi {

class NoNetApi : public platform::NetApi {
 public:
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
};

}  // namespace lumisto::netapi
