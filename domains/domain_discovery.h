// Domain discovery: the one owner of the domain list, the thread that fills
// it, and the entry point of the directory requests (users, groups, a
// user's groups).
//
// The thread works in one of two modes, chosen by DOMInterval:
//   0      static list: reads the domain list file once (controllers marked
//          "monitor TRUE" start polling as they are read) and ends. A file
//          that cannot be read is reported ("DomainDiscovery: Error loading
//          file <path>"), the controllers it had started are stopped, the
//          list is emptied, and the agent goes on without domains.
//   not 0  discovery: at once, then every DOMInterval seconds, one pass
//          finds domains and their controllers (DOMMode "trusted": the
//          domains the local security policy trusts; otherwise the domains
//          the network browser knows, and those known to each of them),
//          adds what is new, and writes the whole list to the file. The file
//          is never read in this mode. Discovery only adds; everything it
//          adds is monitored.
//
// Ownership: the object owns the list; the list owns domains and
// controllers (controllers are shared with their polling threads, see
// domains/domain_controller.h, so emptying the list never releases a
// controller a thread still uses). In the agent the object lives until the
// process ends. Whoever destroys it must first make sure its thread has
// ended (Stop, then let the thread see the stop flag); tests join it.
//
// Locks: the start lock guards Start and the teardown; the list lock
// (CDomainsList::Lock) guards the list. Only the teardown holds both, the
// start lock outside. The thread holds no lock during network calls; the
// directory requests hold the list lock across theirs. The stop flag is
// written by Stop and read by the thread without a lock (atomic).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "cache/byte_buffer.h"
#include "config/agent_config.h"
#include "domains/domain_services.h"
#include "domains/domains_list.h"
#include "platform/netapi.h"

namespace lumisto {

class DomainDiscovery {
 public:
  // `listPath` is the domain list file (etc/dcenums.txt); an empty path
  // reads as a missing file and is never written.
  DomainDiscovery(DomainServices& services, std::string listPath);
  // The teardown: stops every controller (when the thread was started) and
  // empties the list. The thread must have ended.
  ~DomainDiscovery();
  DomainDiscovery(const DomainDiscovery&) = delete;
  DomainDiscovery& operator=(const DomainDiscovery&) = delete;

  // Starts the discovery thread, which reads DOMInterval and DOMMode from
  // `config` (the object must outlive the thread). False when it was
  // started before, `config` is null, or no thread could be created.
  bool Start(const CAgentConfig* config);
  // Sets the stop flag (the thread ends at its next wake-up) and stops the
  // polling of every controller.
  void Stop();

  // Adds a controller to the list (CDomainsList::AddController).
  bool AddController(const std::string& domainName, const std::string& controllerName,
                     bool monitor);

  // The directory. Each returns true with a newly allocated text (bytes and
  // count, NUL included) that the caller frees, or false. Any number of
  // callers at once; each runs under the list lock.
  //   GetUsers, GetGroups: the domain texts of every domain that answers,
  //     joined by "++" (domains/directory_list.cc).
  //   GetUserGroups: `account` is "DOMAIN\user" (the text before the first
  //     backslash names the domain exactly, the rest is the user) or a user
  //     name alone (the first domain that knows the user answers).
  bool GetUsers(OwnedBytes* text, size_t* length);
  bool GetGroups(OwnedBytes* text, size_t* length);
  bool GetUserGroups(const char* account, OwnedBytes* text, size_t* length);

  CDomainsList& List() { return list_; }
  DomainServices& Services() { return services_; }
  const std::string& ListPath() const { return listPath_; }
  bool Stopping() const { return stop_.load(); }

 private:
  // The thread routine; runs on the discovery thread.
  void DomainDiscoveryThread();
  // One pass of discovery mode, then the file.
  void DiscoveryPass();
  // Stops what the list started and empties it; the object stays usable
  // (an empty list answers every directory request with false).
  void TearDown();

  DomainServices& services_;
  const std::string listPath_;
  CDomainsList list_;
  Mutex startMu_ ACQUIRED_BEFORE(list_.Lock());  // the start lock
  // Set under startMu_ before the thread starts, which then reads it alone.
  const CAgentConfig* config_ = nullptr;
  bool started_ GUARDED_BY(startMu_) = false;  // never cleared
  std::atomic<bool> stop_{false};
};

// The local list of one pass: domain names as the network gives them, in
// the order found.
using DomainNames = std::vector<std::string>;

// The routines of one discovery pass (domains/discovery_pass.cc). None holds
// a lock during its network calls; every message is cut to 255 characters.

// Opens the security policy of `computerName` for viewing; 0 (reported as
// "[DomainDiscovery, GetPolicyHandle], OpenPolicy error\n") when it cannot.
platform::LsaHandle GetPolicyHandle(DomainDiscovery& discovery, const char* computerName);
// The domains the local policy trusts, and their controllers.
void EnumTrustedDomains(DomainDiscovery& discovery);
// The domains the browser knows, those known to each of them, and their
// controllers.
void EnumDomains(DomainDiscovery& discovery);
// Appends to `names` every domain known to a domain of `names` and not yet
// in it, walking the names appended on the way too.
void EnumDomainsAgain(DomainDiscovery& discovery, DomainNames* names);
// Adds, monitored, every controller and backup controller of each domain of
// `names` (a domain enters the list with its first controller).
void EnumDomainsControllers(DomainDiscovery& discovery, const DomainNames& names);

}  // namespace lumisto
