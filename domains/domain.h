// One domain of the domain list: its name and its controllers, in the order
// in which they were added.
//
// The domain holds its controllers by shared pointer (see
// domains/domain_controller.h); releasing the domain stops their polling
// threads. Every operation runs under the list lock of the CDomainsList
// that holds the domain (or on a domain not yet in any list).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domains/domain_controller.h"
#include "domains/domain_services.h"

namespace lumisto {

class CDomain {
 public:
  // Without a name, the name is set once, while the domain list file is
  // read.
  explicit CDomain(DomainServices& services, std::string name = std::string());
  // Clears `monitor` on every controller, so that their polling threads end
  // without polling again, and drops the domain's references to them.
  ~CDomain();
  CDomain(const CDomain&) = delete;
  CDomain& operator=(const CDomain&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Adds a controller of that exact name, unless the domain already holds
  // one (false; the existing one stays as it is). A monitored controller
  // starts polling at once when DCQInterval is not 0. When no thread starts
  // (not monitored, or creation failed) the line
  // "CDomain::AddController <domain> cannot StartDomainControllerThread" goes
  // to the error stream; the controller is added all the same. False also
  // when memory is exhausted.
  bool AddController(const std::string& name, bool monitor);

  size_t ControllerCount() const { return controllers_.size(); }
  // The controller at `position` (0: the first added), or null.
  std::shared_ptr<CDomainController> Controller(size_t position) const;
  const std::vector<std::shared_ptr<CDomainController>>& Controllers() const {
    return controllers_;
  }
  // The controller of that exact name, or null.
  std::shared_ptr<CDomainController> FindController(const std::string& name) const;

  // Clears `monitor` on every controller.
  void StopAll();

  // Directory queries (domains/directory_domain.cc): the controllers are
  // asked in the order added, monitored or not, and the first domain text
  // obtained is the answer. False when none answers or there is none.
  bool GetUsers(OwnedBytes* text, size_t* length);
  bool GetGroups(OwnedBytes* text, size_t* length);
  bool GetUserGroups(const char* userName, OwnedBytes* text, size_t* length);

 private:
  DomainServices& services_;
  std::string name_;
  std::vector<std::shared_ptr<CDomainController>> controllers_;
};

}  // namespace lumisto
