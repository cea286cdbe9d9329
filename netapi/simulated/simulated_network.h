// The simulated network: a stand-in for the domain controllers, the network
// browser and the local security policy, answering the calls of platform::NetApi from
// a description of the network.
//
// The description is a JSON document (the `SimulatedNetwork` registry value
// names its file). Every member is optional:
//
//   {
//     "pageSize": 0,                  >0: every enumeration answers at most
//                                     this many records a call, 234 before the
//                                     last call
//     "openPolicyStatus": 0,          result of LsaOpenPolicy when not 0
//     "trustedDomains": { "status": 0, "names": ["CORP", "LAB"] },
//     "browser": {
//       "status": 0,                  result of the browser's own domain list
//       "domains": ["CORP"],          the browser's own domain list
//       "domainsKnownBy": { "CORP": ["LAB"] },   domains known to a domain
//       "statusFor": { "LAB": 6118 }  result of every browser call naming LAB
//     },
//     "controllers": [
//       { "name": "DC1", "domain": "CORP", "type": 8,
//         "sessionStatus": 0, "sessions": [ { "user": "alice", "client": "WS1" } ],
//         "usersStatus": 0, "users": ["alice", "bob"],
//         "groupsStatus": 0, "groups": ["G1", "G2"],
//         "userGroupsStatus": 0, "memberOf": { "alice": ["G1", "G2"] } }
//     ]
//   }
//
// Statuses are integers (negative ones stand for their 32-bit pattern);
// names are strings. A non-zero status is the result of every call it
// governs, whatever else the document says. Controllers are found by exact
// name; of two controllers with the same name in different domains, the
// first answers the per-controller calls. A session's missing user or client
// is an empty name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/event_sink.h"
#include "base/mutex.h"
#include "platform/file_system.h"
#include "platform/netapi.h"

namespace lumisto::netapi {

struct SimulatedSession {
  std::u16string user;
  std::u16string client;
};

struct SimulatedController {
  std::u16string name;
  std::u16string domain;
  uint32_t type = platform::kSvTypeDomainCtrl;
  platform::NetStatus sessionStatus = platform::kNerrSuccess;
  std::vector<SimulatedSession> sessions;
  platform::NetStatus usersStatus = platform::kNerrSuccess;
  std::vector<std::u16string> users;
  platform::NetStatus groupsStatus = platform::kNerrSuccess;
  std::vector<std::u16string> groups;
  platform::NetStatus userGroupsStatus = platform::kNerrSuccess;
  std::map<std::u16string, std::vector<std::u16string>> memberOf;
};

struct SimulatedNetwork {
  uint32_t pageSize = 0;
  platform::LsaStatus openPolicyStatus = platform::kStatusSuccess;
  platform::LsaStatus trustedDomainsStatus = platform::kStatusSuccess;
  std::vector<std::u16string> trustedDomains;
  platform::NetStatus browserStatus = platform::kNerrSuccess;
  std::vector<std::u16string> browserDomains;
  std::map<std::u16string, std::vector<std::u16string>> domainsKnownBy;
  std::map<std::u16string, platform::NetStatus> statusFor;
  std::vector<SimulatedController> controllers;

  // The first controller of that name, or null. Call Index() after filling
  // `controllers`.
  const SimulatedController* FindController(std::u16string_view name) const;
  void Index();

 private:
  std::unordered_map<std::u16string, size_t> byName_;
};

// Reads a description. False with a reason in `*error` when the text is not
// JSON or a member has the wrong type.
bool ParseSimulatedNetwork(const std::string& text, SimulatedNetwork* network, std::string* error);

// Answers every platform::NetApi call from the network that Current() gives. With no
// network, every call fails as when nothing answers: 53 for the calls to a
// controller, 6118 for the browser, kStatusRpcServerUnavailable for the
// security policy.
class ModelNetApi : public platform::NetApi {
 public:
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

 protected:
  // The network as it stands now; null when there is none. Thread-safe.
  virtual std::shared_ptr<const SimulatedNetwork> Current() = 0;

 private:
  Mutex policyMu_;
  std::set<platform::LsaHandle> openPolicies_ GUARDED_BY(policyMu_);
  platform::LsaHandle nextPolicy_ GUARDED_BY(policyMu_) = 1;
};

// The simulated network of a file, read again whenever the file changes (its
// inode, size or modification time). A file that cannot be read or parsed
// counts as no network and is reported once per change with the warning
// "Simulated network file %s unreadable: %s". An empty path: no network,
// reported never.
class SimulatedNetApi : public ModelNetApi {
 public:
  // `files` reads the file and tells when it has changed; it must outlive
  // this object.
  SimulatedNetApi(std::string path, platform::FileSystem& files, EventSink& events);

 protected:
  std::shared_ptr<const SimulatedNetwork> Current() override;

 private:
  const std::string path_;
  platform::FileSystem& files_;
  EventSink& events_;
  Mutex mu_;
  bool known_ GUARDED_BY(mu_) = false;
  platform::FileStamp state_ GUARDED_BY(mu_);
  std::shared_ptr<const SimulatedNetwork> network_ GUARDED_BY(mu_);
};

}  // namespace lumisto::netapi
