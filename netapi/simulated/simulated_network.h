// The simulated network: a stand-in for the domain controllers, the network
// browser and the local security policy, answering the calls of
// platform::NetApi from a description of the network.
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
// names are strings, answered as they are (UTF-8). A non-zero status is the result of every call it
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
#include "netapi/backend.h"
#include "platform/file_system.h"
#include "platform/netapi.h"

namespace lumisto::netapi {

struct SimulatedSession {
  std::string user;
  std::string client;
};

struct SimulatedController {
  std::string name;
  std::string domain;
  uint32_t type = platform::kSvTypeDomainCtrl;
  platform::NetStatus sessionStatus = platform::kNerrSuccess;
  std::vector<SimulatedSession> sessions;
  platform::NetStatus usersStatus = platform::kNerrSuccess;
  std::vector<std::string> users;
  platform::NetStatus groupsStatus = platform::kNerrSuccess;
  std::vector<std::string> groups;
  platform::NetStatus userGroupsStatus = platform::kNerrSuccess;
  std::map<std::string, std::vector<std::string>> memberOf;
};

struct SimulatedNetwork {
  uint32_t pageSize = 0;
  platform::LsaStatus openPolicyStatus = platform::kStatusSuccess;
  platform::LsaStatus trustedDomainsStatus = platform::kStatusSuccess;
  std::vector<std::string> trustedDomains;
  platform::NetStatus browserStatus = platform::kNerrSuccess;
  std::vector<std::string> browserDomains;
  std::map<std::string, std::vector<std::string>> domainsKnownBy;
  std::map<std::string, platform::NetStatus> statusFor;
  std::vector<SimulatedController> controllers;

  // The first controller of that name, or null. Call Index() after filling
  // `controllers`.
  const SimulatedController* FindController(const std::string& name) const;
  void Index();

 private:
  std::unordered_map<std::string, size_t> byName_;
};

// Reads a description. False with a reason in `*error` when the text is not
// JSON or a member has the wrong type.
bool ParseSimulatedNetwork(const std::string& text, SimulatedNetwork* network, std::string* error);

// Answers every platform::NetApi call from the network that Current()
// gives. With no network, every call fails as when nothing answers (as
// NoNetApi does, netapi/no_network.h): 53 for the calls to a controller,
// 6118 for the browser, kStatusRpcServerUnavailable for the security
// policy.
class ModelNetApi : public platform::NetApi {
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

// The simulated backend as the backend choice builds it (netapi/backend.h):
// the network of the file SimulatedNetwork names.
std::unique_ptr<platform::NetApi> MakeSimulatedNetApi(const NetworkSettings& settings,
                                                      const BackendServices& services);

}  // namespace lumisto::netapi
