#include "platform/win32/own_folder.h"

#include <sddl.h>

#include "platform/win32/file_system.h"

namespace lumisto::platform {

namespace {

bool WellKnown(WELL_KNOWN_SID_TYPE type, std::vector<uint8_t>* sid, std::string* reason) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  sid->assign(size, 0);
  if (!::CreateWellKnownSid(type, nullptr, sid->data(), &size)) {
    if (reason != nullptr) *reason = "CreateWellKnownSid: " + SystemWords(::GetLastError());
    return false;
  }
  sid->resize(size);
  return true;
}

bool CopySid(PSID sid, std::vector<uint8_t>* copy) {
  if (sid == nullptr || !::IsValidSid(sid)) return false;
  DWORD size = ::GetLengthSid(sid);
  copy->assign(size, 0);
  return ::CopySid(size, copy->data(), sid) != FALSE;
}

bool Same(const std::vector<uint8_t>& a, PSID b) {
  return !a.empty() && ::EqualSid(const_cast<uint8_t*>(a.data()), b) != FALSE;
}

}  // namespace

bool OwnFolderAccess::InitForThisProcess(std::string* reason) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    if (reason != nullptr) *reason = "OpenProcessToken: " + SystemWords(::GetLastError());
    return false;
  }
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<DWORD> user((size + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
  bool read = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(),
                                                 static_cast<DWORD>(user.size() * sizeof(DWORD)),
                                                 &size) != FALSE;
  DWORD error = ::GetLastError();
  ::CloseHandle(token);
  if (!read) {
    if (reason != nullptr) *reason = "GetTokenInformation: " + SystemWords(error);
    return false;
  }
  return Init(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, reason);
}

bool OwnFolderAccess::Init(PSID account, std::string* reason) {
  if (!CopySid(account, &account_)) {
    if (reason != nullptr) *reason = "CopySid: " + SystemWords(ERROR_INVALID_SID);
    return false;
  }
  if (!WellKnown(WinLocalSystemSid, &system_, reason) ||
      !WellKnown(WinBuiltinAdministratorsSid, &administrators_, reason))
    return false;

  std::vector<PSID> entries = {system_.data(), administrators_.data()};
  if (!Same(system_, account_.data()) && !Same(administrators_, account_.data()))
    entries.push_back(account_.data());
  DWORD size = sizeof(ACL);
  for (PSID sid : entries) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
  acl_.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  if (!::InitializeAcl(Acl(), static_cast<DWORD>(acl_.size() * sizeof(DWORD)), ACL_REVISION)) {
    if (reason != nullptr) *reason = "InitializeAcl: " + SystemWords(::GetLastError());
    return false;
  }
  for (PSID sid : entries) {
    if (!::AddAccessAllowedAceEx(Acl(), ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                 FILE_ALL_ACCESS, sid)) {
      if (reason != nullptr) *reason = "AddAccessAllowedAceEx: " + SystemWords(::GetLastError());
      return false;
    }
  }
  return true;
}

bool OwnFolderAccess::MayOwn(PSID owner) const {
  if (owner == nullptr || !::IsValidSid(owner)) return false;
  return Same(system_, owner) || Same(administrators_, owner) || Same(account_, owner);
}

std::string AccountText(PSID sid) {
  std::string text = "an unreadable owner";
  char* sidText = nullptr;
  if (sid != nullptr && ::ConvertSidToStringSidA(sid, &sidText)) {
    text = sidText;
    ::LocalFree(sidText);
  }
  char name[256];
  char domain[256];
  DWORD nameSize = sizeof name;
  DWORD domainSize = sizeof domain;
  SID_NAME_USE use;
  if (sid == nullptr ||
      !::LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
    return text;
  std::string account = domainSize > 0 ? std::string(domain) + "\\" + name : std::string(name);
  return account + " (" + text + ")";
}

}  // namespace lumisto::platform
