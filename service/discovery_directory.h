// The directory requests of the listener (users, groups, a user's groups)
// answered by domain discovery, which owns the domain list. Holds a
// reference: the discovery object must outlive the listener's workers, as it
// does in the agent (both live until the process ends).
#pragma once

#include "domains/domain_discovery.h"
#include "server/directory.h"

namespace lumisto {

class DiscoveryDirectory : public Directory {
 public:
  explicit DiscoveryDirectory(DomainDiscovery& discovery) : discovery_(discovery) {}

  bool GetUsers(OwnedBytes* text, size_t* length) override {
    return discovery_.GetUsers(text, length);
  }
  bool GetGroups(OwnedBytes* text, size_t* length) override {
    return discovery_.GetGroups(text, length);
  }
  bool GetUserGroups(const char* account, OwnedBytes* text, size_t* length) override {
    return discovery_.GetUserGroups(account, text, length);
  }

 private:
  DomainDiscovery& discovery_;
};

}  // namespace lumisto
