// Who may use and own the agent's folders on Windows (the installation
// directory and its etc folder, Win32FileSystem::PrepareOwnFolder).
//
// The folder's access list is protected (nothing is inherited from the
// folder above: %ProgramData% lets every local user read, and create files,
// in what it holds) and has three entries, each full control passed on to
// the files and folders below it (OI CI):
//
//   SYSTEM                  (S-1-5-18)
//   Administrators          (S-1-5-32-544)
//   the agent's own account (its process token's user; no third entry
//                            when that is one of the two above)
//
// In SDDL: D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;<account>).
//
// The same three may own such a folder. Any other owner may change its
// access list at will, and with it what the agent reads, so the folder is
// not used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

class OwnFolderAccess {
 public:
  // For the account of this process. False, with the call that failed and
  // the system's words in `reason`, when the account cannot be read.
  bool InitForThisProcess(std::string* reason);
  // For `account` (tests: another account than the process's own).
  bool Init(PSID account, std::string* reason);

  // The protected access list above; valid while this object lives.
  PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }
  // True for SYSTEM, Administrators and the account.
  bool MayOwn(PSID owner) const;

 private:
  std::vector<uint8_t> account_;
  std::vector<uint8_t> system_;
  std::vector<uint8_t> administrators_;
  // DWORD-aligned, as InitializeAcl wants.
  std::vector<DWORD> acl_;
};

// "DOMAIN\name (S-1-...)", or the SID alone when it has no name here.
std::string AccountText(PSID sid);

}  // namespace lumisto::platform
