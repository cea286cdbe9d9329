// The network management and security policy calls of Windows behind the
// agent's NetApi: NETAPI32's NetSessionEnum (level 502), NetServerEnum
// (level 101, the local browser), NetQueryDisplayInformation (levels 1 and
// 3), NetUserGetGroups (level 0) and NetApiBufferFree, and ADVAPI32's
// LsaOpenPolicy (POLICY_VIEW_LOCAL_INFORMATION), LsaEnumerateTrustedDomains
// and LsaClose. All of them are the wide forms: names go to them in UTF-16
// (platform/win32/wide_text.h) and come back through net_records.h, in
// UTF-8; an empty server or system name is the local machine.
//
// Every answer asks for all entries at once (MAX_PREFERRED_LENGTH), the
// trusted domains 32000 bytes a call, as the agent always has. The
// platform's buffer is freed before the call returns, also after a failure
// that returned one; entries of a failed call are never looked at. Results,
// resume handles, next indexes and enumeration contexts are the platform's
// own, passed through. Thread-safe: the platform's calls are, and the object
// holds nothing that changes.
#pragma once

#include "netapi/win32/net_records.h"
#include "platform/netapi.h"

namespace lumisto::netapi {

// The platform calls the backend makes, so that tests can answer them with
// recorded records.
struct Win32NetCalls {
  decltype(&::NetSessionEnum) netSessionEnum;
  decltype(&::NetServerEnum) netServerEnum;
  decltype(&::NetQueryDisplayInformation) netQueryDisplayInformation;
  decltype(&::NetUserGetGroups) netUserGetGroups;
  decltype(&::NetApiBufferFree) netApiBufferFree;
  decltype(&::LsaOpenPolicy) lsaOpenPolicy;
  decltype(&::LsaEnumerateTrustedDomains) lsaEnumerateTrustedDomains;
  decltype(&::LsaFreeMemory) lsaFreeMemory;
  decltype(&::LsaClose) lsaClose;
};

// The system's own calls.
Win32NetCalls SystemNetCalls();

class Win32NetApi : public platform::NetApi {
 public:
  explicit Win32NetApi(const Win32NetCalls& calls = SystemNetCalls()) : calls_(calls) {}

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
  // The policy handle is the platform's LSA_HANDLE as an integer. The
  // platform is given zeroed object attributes: it uses none of them.
  platform::LsaStatus LsaOpenPolicy(const std::string& systemName,
                                    platform::LsaHandle* policy) override;
  platform::LsaStatus LsaEnumerateTrustedDomains(platform::LsaHandle policy, uint32_t* context,
                                                 std::vector<std::string>* names) override;
  platform::LsaStatus LsaClose(platform::LsaHandle policy) override;

 private:
  const Win32NetCalls calls_;
};

}  // namespace lumisto::netapi
