// The agent's own folders on Windows: the access list they are given, who
// may own them, and PrepareOwnFolder on real folders. (Wine keeps no access
// lists on files: what a folder is given is checked here on the list the
// agent builds, not read back from the folder.)
#include "platform/win32/own_folder.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>

#include "platform/win32/file_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

using platform::OwnFolderAccess;
using platform::OwnFolderResult;

// A SID from its SDDL form; freed with the object.
class Sid {
 public:
  explicit Sid(const char* text) { ::ConvertStringSidToSidA(text, &sid_); }
  ~Sid() { ::LocalFree(sid_); }
  Sid(const Sid&) = delete;
  Sid& operator=(const Sid&) = delete;
  PSID get() const { return sid_; }

 private:
  PSID sid_ = nullptr;
};

// The list as SDDL, as a protected list of a security descriptor.
std::string Sddl(PACL acl) {
  SECURITY_DESCRIPTOR descriptor;
  ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
  ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  char* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(
          &descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
    return "";
  std::string sddl = text;
  ::LocalFree(text);
  return sddl;
}

constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1105";

// SYSTEM and Administrators always, the account when it is neither.
TEST(OwnFolderAccess, GrantsSystemAdministratorsAndTheAccountOnly) {
  struct Case {
    const char* account;
    std::string sddl;
  };
  const std::string both = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  const Case cases[] = {
      {kUser, both + "(A;OICI;FA;;;" + kUser + ")"},
      {"S-1-5-20", both + "(A;OICI;FA;;;NS)"},  // NetworkService
      {"S-1-5-18", both},                       // LocalSystem
      {"S-1-5-32-544", both},                   // Administrators
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    Sid account(c.account);
    OwnFolderAccess access;
    std::string reason;
    ASSERT_TRUE(access.Init(account.get(), &reason)) << reason;
    EXPECT_EQ(Sddl(access.Acl()), c.sddl);
  }
}

TEST(OwnFolderAccess, OnlyTheThreeMayOwnTheFolder) {
  Sid account(kUser);
  OwnFolderAccess access;
  ASSERT_TRUE(access.Init(account.get(), nullptr));
  const struct {
    const char* owner;
    bool may;
  } cases[] = {
      {"S-1-5-18", true},
      {"S-1-5-32-544", true},
      {kUser, true},
      {"S-1-1-0", false},       // Everyone
      {"S-1-5-32-545", false},  // Users
      {"S-1-5-11", false},      // Authenticated Users
      {"S-1-5-20", false},      // NetworkService, not the account here
      {"S-1-5-21-1004336348-1177238915-682003330-1106", false},
  };
  for (const auto& c : cases) {
    Sid owner(c.owner);
    EXPECT_EQ(access.MayOwn(owner.get()), c.may) << c.owner;
  }
  EXPECT_FALSE(access.MayOwn(nullptr));
}

TEST(OwnFolderAccess, ThisProcessIsOneOfThem) {
  OwnFolderAccess access;
  std::string reason;
  ASSERT_TRUE(access.InitForThisProcess(&reason)) << reason;
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(8) char buffer[256];
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  ::CloseHandle(token);
  EXPECT_TRUE(access.MayOwn(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
}

TEST(AccountText, NamesTheAccountAndItsSid) {
  Sid system("S-1-5-18");
  EXPECT_EQ(platform::AccountText(system.get()), "NT AUTHORITY\\SYSTEM (S-1-5-18)");
  Sid unknown("S-1-5-21-1-2-3-1105");
  EXPECT_EQ(platform::AccountText(unknown.get()), "S-1-5-21-1-2-3-1105");
}

// A missing folder is made with the folders above it; a folder that is
// there is kept with what it holds; a file where the folder should be is
// not a folder.
TEST(Win32PrepareOwnFolder, MakesMissingFoldersAndKeepsExistingOnes) {
  testing::TempDir dir("own-folder");
  platform::Win32FileSystem files;
  std::string reason;
  const std::string nested = dir.PathOf("KORVANE\\Lumisto");
  ASSERT_EQ(files.PrepareOwnFolder(nested, &reason), OwnFolderResult::kReady) << reason;
  EXPECT_TRUE(std::filesystem::is_directory(nested));

  dir.Write("KORVANE\\Lumisto\\etc\\config.conf", "DOMInterval 0\n");
  ASSERT_EQ(files.PrepareOwnFolder(nested + "\\etc", &reason), OwnFolderResult::kReady) << reason;
  std::ifstream kept(dir.PathOf("KORVANE\\Lumisto\\etc\\config.conf"));
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "DOMInterval 0");

  const std::string file = dir.Write("file", "x");
  EXPECT_EQ(files.PrepareOwnFolder(file, &reason), OwnFolderResult::kCannotCreate);
  EXPECT_EQ(reason, "it is not a folder");
  reason.clear();
  EXPECT_EQ(files.PrepareOwnFolder(file + "\\below", &reason), OwnFolderResult::kCannotCreate);
  EXPECT_NE(reason, "");
}

}  // namespace
}  // namespace lumisto
