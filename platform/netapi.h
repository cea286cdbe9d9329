// The network management and security policy interface: what session
// polling, domain discovery and the directory ask of the network about
// domains, controllers, sessions, users and groups.
//
// Each call answers one question of the agent with a result code and the
// records of its answer, as values the caller owns. Texts cross the
// interface in UTF-8, in both directions; a backend whose system speaks
// another encoding converts at its edge (netapi/win32/net_records.h).
//
// Results keep the platform's numbering, which the agent's messages quote
// (0 success, 234 "more data", 5 access denied, 53 bad network path, ...).
// A call fills its records only when it answers 0 or 234 (the security
// policy: a success status); otherwise they are left empty. Every call
// replaces what `out` held.
//
// Paging: a result of 234 (kErrorMoreData) means more records follow: call
// again with the resume handle the call left (NetSessionEnum,
// NetServerEnum), or from the next index of the last record
// (NetQueryDisplayInformation). NetUserGetGroups has no resume position: a
// split answer returns its first records with 234, and calling again
// returns the same records. The trusted domains follow the enumeration
// context until kStatusNoMoreEntries.
//
// Every call is safe from many threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// An open network session of a controller (what level 502 tells of it).
struct Session {
  std::string client;  // the session's client computer, may be empty
  std::string user;    // the user, without domain, may be empty
};

// A server the browser knows (level 101).
struct Server {
  std::string name;
  uint32_t type = 0;  // kSvType* bits
};

// The two lists of display information: users (level 1) and groups
// (level 3).
enum class DisplayKind { kUsers, kGroups };

// One user or group of a display information answer.
struct DisplayEntry {
  std::string name;
  uint32_t nextIndex = 0;  // where the next call continues after this entry
};

// An open policy; 0 is none.
using LsaHandle = uintptr_t;

class NetApi {
 public:
  virtual ~NetApi() = default;

  // The open sessions of `server` (a controller's name; leading backslashes
  // are allowed), all of them at once unless the platform splits the answer.
  // `*resume` is 0 for the first call and is moved on by each.
  virtual NetStatus NetSessionEnum(const std::string& server, uint32_t* resume,
                                   std::vector<Session>* out) = 0;

  // What the local browser knows. With kSvTypeDomainEnum in `serverType`:
  // domains, those of the browser itself (`domain` empty) or those known to
  // `domain`. Otherwise: the servers of `domain` of those types (the agent
  // asks for controllers and backup controllers). `*resume` as above.
  virtual NetStatus NetServerEnum(uint32_t serverType, const std::string& domain, uint32_t* resume,
                                  std::vector<Server>* out) = 0;

  // Users or groups of `server` (as above), from `index` (0 first), at most
  // `entriesRequested` of them.
  virtual NetStatus NetQueryDisplayInformation(const std::string& server, DisplayKind kind,
                                               uint32_t index, uint32_t entriesRequested,
                                               std::vector<DisplayEntry>* out) = 0;

  // The groups of `user` (without domain) on `server`.
  virtual NetStatus NetUserGetGroups(const std::string& server, const std::string& user,
                                     std::vector<std::string>* groups) = 0;

  // Opens the security policy of `systemName` (empty: the local machine)
  // for viewing its information.
  virtual LsaStatus LsaOpenPolicy(const std::string& systemName, LsaHandle* policy) = 0;

  // Trusted domains of an open policy. `*context` starts at 0 and is moved
  // on by each call. Names come with kStatusSuccess or kStatusMoreEntries;
  // the call after the last name answers kStatusNoMoreEntries with none.
  virtual LsaStatus LsaEnumerateTrustedDomains(LsaHandle policy, uint32_t* context,
                                               std::vector<std::string>* names) = 0;

  virtual LsaStatus LsaClose(LsaHandle policy) = 0;
};

}  // namespace lumisto::platform
