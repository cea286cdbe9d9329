// One domain controller of the domain list, and its polling thread.
//
// Ownership: a controller is held by shared pointer, by its domain and by
// its polling thread. Releasing a domain (CDomainsList::Clear, a failed
// load) clears `monitor` on each of its controllers and drops the domain's
// references; a polling thread still asleep keeps its controller alive,
// sees `monitor` cleared when it wakes and ends without polling, and the
// last reference releases the controller. So no thread ever touches a
// released controller, and nobody waits for a polling thread.
//
// Fields and who may touch them:
//   name, domainName   set at construction, never changed; read by anyone.
//   monitor            written under the list lock; read by the polling
//                      thread without it (atomic).
//   connectionLost     written by the polling thread and by directory
//                      queries (under the list lock), with no common lock
//                      (atomic; see MarkConnectionLost).
//   threadStarted      set once, by StartDomainControllerThread.
//   sessionSnapshot    the polling thread's alone.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "cache/byte_buffer.h"
#include "cache/record_set.h"
#include "domains/domain_services.h"

namespace lumisto {

class CDomainController : public std::enable_shared_from_this<CDomainController> {
 public:
  // A new controller has no thread, its connection is not lost and its
  // snapshot is empty. Create it with std::make_shared: its polling thread
  // shares it.
  CDomainController(DomainServices& services, std::string name, bool monitor,
                    std::string domainName);
  CDomainController(const CDomainController&) = delete;
  CDomainController& operator=(const CDomainController&) = delete;

  // The computer name, without leading backslashes, as it was added.
  const std::string& Name() const { return name_; }
  // The name of the domain that holds it.
  const std::string& DomainName() const { return domainName_; }
  DomainServices& Services() const { return services_; }

  bool Monitor() const { return monitor_.load(); }
  void SetMonitor(bool monitor) { monitor_.store(monitor); }

  bool ConnectionLost() const { return connectionLost_.load(); }
  void SetConnectionLost(bool lost) { connectionLost_.store(lost); }
  // A failed query: true when the connection was not yet marked lost, in
  // which case the caller reports the failure. Sets the flag either way.
  bool MarkConnectionLost() { return !connectionLost_.exchange(true); }
  // A successful query: true when the connection was marked lost, in which
  // case the caller reports the restoration. Clears the flag either way.
  bool MarkConnectionRestored() { return connectionLost_.exchange(false); }

  // Starts the polling thread (DomainControllerThread). False when the
  // controller is not monitored, already has a thread, or no thread could
  // be created.
  bool StartDomainControllerThread();
  bool HasThread() const { return threadStarted_.load(); }

  // Directory queries of this controller (domains/directory_controller.cc).
  // On true, `*text` is the controller's domain text: the domain name, then
  // "+" and a name for each entry in the order returned, then a NUL;
  // `*length` counts the NUL. Failures are reported once per outage.
  // Callers hold the list lock.
  bool GetUsers(OwnedBytes* text, size_t* length);
  bool GetGroups(OwnedBytes* text, size_t* length);
  // The groups of `userName` (without domain). A controller that does not
  // know the user fails without a report.
  bool GetUserGroup(const char* userName, OwnedBytes* text, size_t* length);

  // The (user name, client computer name) pairs the previous poll accepted.
  // Only the polling thread (or a test with no polling thread) may use them.
  const CRecordSet& SessionSnapshot() const { return sessionSnapshot_; }
  void ReplaceSessionSnapshot(CRecordSet&& next) { sessionSnapshot_ = std::move(next); }

 private:
  DomainServices& services_;
  const std::string name_;
  const std::string domainName_;
  std::atomic<bool> monitor_;
  std::atomic<bool> connectionLost_{false};
  std::atomic<bool> threadStarted_{false};
  CRecordSet sessionSnapshot_;
};

// The polling thread of one controller: every DCQInterval seconds (read
// again at each cycle) one session poll, for as long as the controller is
// monitored. The first poll comes one full period after the start.
void DomainControllerThread(std::shared_ptr<CDomainController> controller);

}  // namespace lumisto
