// The domain list: every known domain, in the order in which it was added,
// each with its controllers; and the list lock.
//
// One per process (Agent::domains), filled from the domain list file or by
// discovery, walked by the directory requests. Entries are only added while
// the agent runs; the whole list is emptied when the file is loaded and when
// discovery is torn down.
//
// The list lock (recursive, like the platform's critical sections) is taken
// by every operation for its whole run, and held by directory requests
// across their network calls. Polling threads never take it. Callers that
// walk Domains() or call FindDomain hold it themselves (Lock()).
//
// The domain list file (etc/dcenums.txt), written by Save and read by Load:
//
//   domain "CORP"                  one block per domain, in list order
//   {
//   <TAB>dc "DC1"                  one block per controller, in the order
//   <TAB>{                         added
//   <TAB><TAB>monitor TRUE         TRUE: polled; any other value: not
//   <TAB>}
//   }
//
// Lines end with a line feed. Save writes exactly this layout, names between
// double quotes as they are (nothing escaped). Load reads tokens (see
// config/token_reader.h: blanks and line ends only separate tokens, "#"
// starts a comment, quotes are optional around a name without blanks):
//
//   file        := domainBlock* END
//   domainBlock := "domain" NAME "{" dcBlock* "}"
//   dcBlock     := "dc" NAME "{" "monitor" VALUE "}"
//
// Keywords compare case-sensitively; VALUE is true exactly when it is
// "TRUE" in any letter case (a value other than TRUE or FALSE is a warning:
// not polled). Domain names are unique in a file, controller names within a
// domain block. A last line without a line feed is read, and a UTF-8
// byte-order mark at the start is passed over.
//
// Every error names its line and what was expected there ("expected { after
// domain CORP, found "dc""), in the LoadReport the caller gives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "config/load_report.h"
#include "domains/domain.h"
#include "domains/domain_services.h"

namespace lumisto {

class CDomainsList {
 public:
  // Load and Save read and replace the file through the services' file
  // system.
  explicit CDomainsList(DomainServices& services);
  // Releases every domain (their polling threads end by themselves).
  ~CDomainsList();
  CDomainsList(const CDomainsList&) = delete;
  CDomainsList& operator=(const CDomainsList&) = delete;

  // Adds controller `controllerName` to domain `domainName`, creating the
  // domain at the end of the list when it is new (it stays even when the
  // controller is refused). False when the domain already holds that
  // controller or memory is exhausted.
  bool AddController(const std::string& domainName, const std::string& controllerName,
                     bool monitor);
  // The domain of exactly that name, or null. Call with the list lock held.
  CDomain* FindDomain(const std::string& name);
  // Removes and releases every domain, stopping their controllers' polling
  // threads. Call with the list lock held.
  void Clear();
  // Clears `monitor` on every controller: each polling thread ends at its
  // next wake-up.
  void StopAll();

  // Replaces the list with the domains of the file at `path`. False when the
  // file cannot be opened or read (a folder of that name; the list is
  // untouched), fails to read part-way, breaks the grammar or repeats a
  // controller in a domain block (the list is emptied), or repeats a domain
  // (the domains before it stay). What was wrong goes to `report`, when
  // given.
  bool Load(const std::string& path, LoadReport* report = nullptr);
  // Writes the whole list to `path`, replacing the file whole or not at all
  // (a crash never leaves half a file). False when it cannot be written (the
  // previous file stays as it was) or a domain has no name (the blocks
  // before it are written).
  bool Save(const std::string& path);
  // The text Save writes: every domain up to the first without a name
  // (`complete` false then).
  std::string FileText(bool* complete);

  // Directory replies (domains/directory_list.cc), each under the list lock
  // for its whole run, network calls included.
  enum class DataKind { kUsers, kGroups };
  // The domain texts of every domain that answers, in list order, joined by
  // "++", then a NUL. A domain none of whose controllers answers is reported
  // ("CDomainsList::GetData Error trying to get users from domain D") and
  // left out. False when no domain answers.
  bool GetData(DataKind kind, OwnedBytes* text, size_t* length);
  // The groups of `userName` in domain `domainName` (exact name), or, with
  // `domainName` null, in the first domain, in list order, whose controllers
  // know the user.
  bool GetUserGroups(const char* domainName, const char* userName, OwnedBytes* text,
                     size_t* length);

  // The list lock.
  RecursiveMutex& Lock() { return mu_; }
  // The domains in list order. Call with the list lock held.
  const std::vector<std::unique_ptr<CDomain>>& Domains() const { return domains_; }

 private:
  // Reads one domain block into `domain`; false when it breaks the grammar.
  bool ReadDomainBlock(class CTokenReader& reader, CDomain* domain, LoadReport& report);
  bool ReadControllerBlock(class CTokenReader& reader, CDomain* domain, LoadReport& report);

  DomainServices& services_;
  RecursiveMutex mu_;  // the list lock
  std::vector<std::unique_ptr<CDomain>> domains_ GUARDED_BY(mu_);
};

}  // namespace lumisto
