// The network management and security policy interface: what session
// polling, domain discovery and the directory ask of the network about
// domains, controllers, sessions, users and groups.
//
// Shaped like the platform's calls: a result code, a buffer of fixed-size
// records handed back to the caller, a resume handle (or a start index)
// for answers that come in several calls. Texts cross the interface as
// NUL-terminated UTF-16; callers convert to and from the agent's code page
// (platform/text_conversion.h).
//
// Buffers: every call that returns records allocates one block holding the
// records and the texts they point to. The caller owns it and frees it with
// NetApiBufferFree (LsaFreeMemory for the security policy), also after a
// failure that returned one. A call that returns no records returns a null
// buffer; freeing null is allowed.
//
// Paging: a result of 234 (kErrorMoreData) means more records follow: call
// again with the same resume handle (NetSessionEnum, NetServerEnum) or from
// the next index of the last record (NetQueryDisplayInformation).
// NetUserGetGroups has no resume position: a split answer returns its first
// records with 234, and calling again returns the same records.
//
// Every call is safe from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisto::platform {

// Results of the network management calls, as the platform numbers them.
using NetStatus = uint32_t;
enum : NetStatus {
  kNerrSuccess = 0,
  kErrorAccessDenied = 5,
  kErrorNotEnoughMemory = 8,
  kErrorBadNetpath = 53,
  kErrorInvalidParameter = 87,
  kErrorInvalidLevel = 124,
  kErrorMoreData = 234,
  kNerrUserNotFound = 2221,
  kNerrClientNameNotFound = 2312,
  kNerrInvalidComputer = 2351,
  kErrorNoBrowserServersFound = 6118,
};

// "As many entries as there are": the platform sizes the buffer itself.
inline constexpr uint32_t kMaxPreferredLength = 0xFFFFFFFF;

// Server type bits of NetServerEnum.
inline constexpr uint32_t kSvTypeDomainCtrl = 0x00000008;
inline constexpr uint32_t kSvTypeDomainBakCtrl = 0x00000010;
inline constexpr uint32_t kSvTypeDomainEnum = 0x80000000;

// Results of the security policy calls.
using LsaStatus = uint32_t;
enum : LsaStatus {
  kStatusSuccess = 0,
  kStatusMoreEntries = 0x00000105,
  kStatusNoMoreEntries = 0x8000001A,
  kStatusInvalidHandle = 0xC0000008,
  // The policy's server cannot be reached.
  kStatusRpcServerUnavailable = 0xC0020017,
};

// Access right asked for when the policy is opened for discovery.
inline constexpr uint32_t kPolicyViewLocalInformation = 0x00000001;

// Level 502 session record of NetSessionEnum.
struct SessionInfo502 {
  char16_t* clientName;  // the session's client computer, may be empty
  char16_t* userName;    // the user, without domain, may be empty
};

// Level 101 server record of NetServerEnum.
struct ServerInfo101 {
  char16_t* name;
  uint32_t type;  // kSvType* bits
};

// Display information records of NetQueryDisplayInformation.
struct NetDisplayUser {  // level 1
  char16_t* name;        // account name
  uint32_t nextIndex;    // where the next call continues after this record
};
struct NetDisplayGroup {  // level 3
  char16_t* name;
  uint32_t nextIndex;
};

// Level 0 group membership record of NetUserGetGroups.
struct GroupUsersInfo0 {
  char16_t* name;
};

// A counted UTF-16 string of the security policy: lengths in bytes, the
// characters not necessarily terminated.
struct LsaUnicodeString {
  uint16_t length;
  uint16_t maximumLength;
  char16_t* buffer;
};

// Object attributes of LsaOpenPolicy; discovery passes them all zero.
struct LsaObjectAttributes {
  uint32_t length;
  void* rootDirectory;
  LsaUnicodeString* objectName;
  uint32_t attributes;
};

// Trust information record of LsaEnumerateTrustedDomains.
struct LsaTrustInformation {
  LsaUnicodeString name;
};

// An open policy; 0 is none.
using LsaHandle = uintptr_t;

class NetApi {
 public:
  virtual ~NetApi() = default;

  // Open sessions of `serverName` (a controller's plain name; leading
  // backslashes are allowed). `clientName` and `userName`, when not null and
  // not empty, keep only the sessions of that client or user. Level 502.
  virtual NetStatus NetSessionEnum(const char16_t* serverName, const char16_t* clientName,
                                   const char16_t* userName, uint32_t level,
                                   SessionInfo502** buffer, uint32_t prefMaxLength,
                                   uint32_t* entriesRead, uint32_t* totalEntries,
                                   uint32_t* resumeHandle) = 0;

  // Servers the local browser knows (`serverName` null). With
  // kSvTypeDomainEnum in `serverType`: domains, those of the browser itself
  // (`domain` null) or those known to domain `domain`. Otherwise: the
  // controllers of `domain`. Level 101.
  virtual NetStatus NetServerEnum(const char16_t* serverName, uint32_t level,
                                  ServerInfo101** buffer, uint32_t prefMaxLength,
                                  uint32_t* entriesRead, uint32_t* totalEntries,
                                  uint32_t serverType, const char16_t* domain,
                                  uint32_t* resumeHandle) = 0;

  // Users (level 1, NetDisplayUser records) or groups (level 3,
  // NetDisplayGroup records) of `serverName`, from `index` (0 first), at
  // most `entriesRequested` records.
  virtual NetStatus NetQueryDisplayInformation(const char16_t* serverName, uint32_t level,
                                               uint32_t index, uint32_t entriesRequested,
                                               uint32_t prefMaxLength, uint32_t* returnedEntryCount,
                                               void** sortedBuffer) = 0;

  // Groups of `userName` (without domain) on `serverName`. Level 0.
  virtual NetStatus NetUserGetGroups(const char16_t* serverName, const char16_t* userName,
                                     uint32_t level, GroupUsersInfo0** buffer,
                                     uint32_t prefMaxLength, uint32_t* entriesRead,
                                     uint32_t* totalEntries) = 0;

  // Frees a buffer returned by one of the four calls above.
  virtual NetStatus NetApiBufferFree(void* buffer) = 0;

  // Opens the security policy of `systemName` (null: the local machine).
  virtual LsaStatus LsaOpenPolicy(const LsaUnicodeString* systemName,
                                  const LsaObjectAttributes* objectAttributes,
                                  uint32_t desiredAccess, LsaHandle* policyHandle) = 0;

  // Trusted domains of an open policy. `*enumerationContext` starts at 0 and
  // is moved on by each call. Names come with kStatusSuccess or
  // kStatusMoreEntries; the call after the last name answers
  // kStatusNoMoreEntries with no names.
  virtual LsaStatus LsaEnumerateTrustedDomains(LsaHandle policyHandle, uint32_t* enumerationContext,
                                               LsaTrustInformation** buffer,
                                               uint32_t preferredMaximumLength,
                                               uint32_t* countReturned) = 0;

  // Frees a buffer returned by LsaEnumerateTrustedDomains.
  virtual LsaStatus LsaFreeMemory(void* buffer) = 0;

  virtual LsaStatus LsaClose(LsaHandle policyHandle) = 0;
};

}  // namespace lumisto::platform
