// The network management and security policy calls of Windows behind the
// agent's NetApi: NETAPI32's NetSessionEnum, NetServerEnum,
// NetQueryDisplayInformation, NetUserGetGroups and NetApiBufferFree, and
// ADVAPI32's LsaOpenPolicy, LsaEnumerateTrustedDomains, LsaFreeMemory and
// LsaClose.
//
// Each answer is translated (net_records.h): the platform's buffer is
// freed before the call returns, also after a failure that returned one,
// and the caller gets one block of the interface's records that it frees
// with this object's NetApiBufferFree or LsaFreeMemory. Results, resume
// handles, next indexes and enumeration contexts are the platform's own,
// passed through; only a block that cannot be allocated turns an answer
// into ERROR_NOT_ENOUGH_MEMORY (8), or STATUS_NO_MEMORY for the policy.
//
// Only the levels the interface has records for are asked for (502, 101,
// 1 and 3, 0); any other level fails with ERROR_INVALID_LEVEL (124)
// without a call. Thread-safe: the platform's calls are, and the object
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

  platform::NetStatus NetSessionEnum(const char16_t* serverName, const char16_t* clientName,
                                     const char16_t* userName, uint32_t level,
                                     platform::SessionInfo502** buffer, uint32_t prefMaxLength,
                                     uint32_t* entriesRead, uint32_t* totalEntries,
                                     uint32_t* resumeHandle) override;
  platform::NetStatus NetServerEnum(const char16_t* serverName, uint32_t level,
                                    platform::ServerInfo101** buffer, uint32_t prefMaxLength,
                                    uint32_t* entriesRead, uint32_t* totalEntries,
                                    uint32_t serverType, const char16_t* domain,
                                    uint32_t* resumeHandle) override;
  platform::NetStatus NetQueryDisplayInformation(const char16_t* serverName, uint32_t level,
                                                 uint32_t index, uint32_t entriesRequested,
                                                 uint32_t prefMaxLength,
                                                 uint32_t* returnedEntryCount,
                                                 void** sortedBuffer) override;
  platform::NetStatus NetUserGetGroups(const char16_t* serverName, const char16_t* userName,
                                       uint32_t level, platform::GroupUsersInfo0** buffer,
                                       uint32_t prefMaxLength, uint32_t* entriesRead,
                                       uint32_t* totalEntries) override;
  platform::NetStatus NetApiBufferFree(void* buffer) override;

  // The policy handle is the platform's LSA_HANDLE as an integer. The
  // object attributes are not passed on: the platform uses none of them
  // and is given a zeroed record.
  platform::LsaStatus LsaOpenPolicy(const platform::LsaUnicodeString* systemName,
                                    const platform::LsaObjectAttributes* objectAttributes,
                                    uint32_t desiredAccess,
                                    platform::LsaHandle* policyHandle) override;
  platform::LsaStatus LsaEnumerateTrustedDomains(platform::LsaHandle policyHandle,
                                                 uint32_t* enumerationContext,
                                                 platform::LsaTrustInformation** buffer,
                                                 uint32_t preferredMaximumLength,
                                                 uint32_t* countReturned) override;
  platform::LsaStatus LsaFreeMemory(void* buffer) override;
  platform::LsaStatus LsaClose(platform::LsaHandle policyHandle) override;

 private:
  const Win32NetCalls calls_;
};

}  // namespace lumisto::netapi
