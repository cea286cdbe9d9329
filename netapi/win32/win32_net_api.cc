#include "netapi/win32/win32_net_api.h"

#include <optional>
#include <string>

#include "platform/win32/wide_text.h"

namespace lumisto::netapi {

using platform::LsaStatus;
using platform::NetStatus;

namespace {

// The preferred maximum length of one trusted-domain call, in bytes.
constexpr ULONG kTrustedDomainsPreferredLength = 32000;

// A name handed to a platform call: a writable UTF-16 copy (some calls take
// non-const strings), or null for an empty name (the local machine, no
// domain).
class WideArgument {
 public:
  explicit WideArgument(const std::string& text) {
    if (!text.empty()) text_ = platform::Utf8ToWide(text);
  }
  wchar_t* get() { return text_ ? text_->data() : nullptr; }

 private:
  std::optional<std::wstring> text_;
};

bool Answered(NetStatus status) { return status == NERR_Success || status == ERROR_MORE_DATA; }

// The platform's answer in the interface's terms: on success or 234 its
// `read` records become `*out` (`convert`, net_records.h); the platform's
// buffer is freed in every case.
template <typename Entry, typename Record>
void Keep(const Win32NetCalls& calls, NetStatus status, void* buffer, DWORD read,
          std::vector<Entry> (*convert)(const Record*, size_t), std::vector<Entry>* out) {
  if (Answered(status) && buffer != nullptr && read > 0)
    *out = convert(static_cast<const Record*>(buffer), read);
  if (buffer != nullptr) calls.netApiBufferFree(buffer);
}

}  // namespace

Win32NetCalls SystemNetCalls() {
  return Win32NetCalls{
      &::NetSessionEnum,   &::NetServerEnum, &::NetQueryDisplayInformation, &::NetUserGetGroups,
      &::NetApiBufferFree, &::LsaOpenPolicy, &::LsaEnumerateTrustedDomains, &::LsaFreeMemory,
      &::LsaClose,
  };
}

NetStatus Win32NetApi::NetSessionEnum(const std::string& server, uint32_t* resume,
                                      std::vector<platform::Session>* out) {
  out->clear();
  WideArgument serverName(server);
  LPBYTE records = nullptr;
  DWORD read = 0, total = 0, handle = *resume;
  NetStatus status = calls_.netSessionEnum(serverName.get(), nullptr, nullptr, 502, &records,
                                           MAX_PREFERRED_LENGTH, &read, &total, &handle);
  *resume = handle;
  Keep(calls_, status, records, read, &SessionsOf, out);
  return status;
}

NetStatus Win32NetApi::NetServerEnum(uint32_t serverType, const std::string& domain,
                                     uint32_t* resume, std::vector<platform::Server>* out) {
  out->clear();
  WideArgument domainName(domain);
  LPBYTE records = nullptr;
  DWORD read = 0, total = 0, handle = *resume;
  NetStatus status = calls_.netServerEnum(nullptr, 101, &records, MAX_PREFERRED_LENGTH, &read,
                                          &total, serverType, domainName.get(), &handle);
  *resume = handle;
  Keep(calls_, status, records, read, &ServersOf, out);
  return status;
}

NetStatus Win32NetApi::NetQueryDisplayInformation(const std::string& server,
                                                  platform::DisplayKind kind, uint32_t index,
                                                  uint32_t entriesRequested,
                                                  std::vector<platform::DisplayEntry>* out) {
  out->clear();
  const bool users = kind == platform::DisplayKind::kUsers;
  WideArgument serverName(server);
  void* records = nullptr;
  DWORD read = 0;
  NetStatus status =
      calls_.netQueryDisplayInformation(serverName.get(), users ? 1 : 3, index, entriesRequested,
                                        MAX_PREFERRED_LENGTH, &read, &records);
  if (users) {
    Keep(calls_, status, records, read, &DisplayUsersOf, out);
  } else {
    Keep(calls_, status, records, read, &DisplayGroupsOf, out);
  }
  return status;
}

NetStatus Win32NetApi::NetUserGetGroups(const std::string& server, const std::string& user,
                                        std::vector<std::string>* groups) {
  groups->clear();
  WideArgument serverName(server), userName(user);
  LPBYTE records = nullptr;
  DWORD read = 0, total = 0;
  NetStatus status = calls_.netUserGetGroups(serverName.get(), userName.get(), 0, &records,
                                             MAX_PREFERRED_LENGTH, &read, &total);
  Keep(calls_, status, records, read, &GroupsOf, groups);
  return status;
}

LsaStatus Win32NetApi::LsaOpenPolicy(const std::string& systemName, platform::LsaHandle* policy) {
  *policy = 0;
  WideArgument system(systemName);
  LSA_UNICODE_STRING systemString{};
  PLSA_UNICODE_STRING systemArgument = nullptr;
  if (system.get() != nullptr) {
    // Counted in bytes; a name past what 16 bits count is cut there.
    size_t bytes = std::wstring_view(system.get()).size() * sizeof(wchar_t);
    if (bytes > 0xFFFC) bytes = 0xFFFC;
    systemString.Buffer = system.get();
    systemString.Length = static_cast<USHORT>(bytes);
    systemString.MaximumLength = static_cast<USHORT>(bytes + sizeof(wchar_t));
    systemArgument = &systemString;
  }
  LSA_OBJECT_ATTRIBUTES attributes{};
  LSA_HANDLE handle = nullptr;
  NTSTATUS status =
      calls_.lsaOpenPolicy(systemArgument, &attributes, POLICY_VIEW_LOCAL_INFORMATION, &handle);
  if (status == 0) *policy = reinterpret_cast<platform::LsaHandle>(handle);
  return static_cast<LsaStatus>(status);
}

LsaStatus Win32NetApi::LsaEnumerateTrustedDomains(platform::LsaHandle policy, uint32_t* context,
                                                  std::vector<std::string>* names) {
  names->clear();
  LSA_ENUMERATION_HANDLE enumeration = *context;
  void* records = nullptr;
  ULONG count = 0;
  NTSTATUS status =
      calls_.lsaEnumerateTrustedDomains(reinterpret_cast<LSA_HANDLE>(policy), &enumeration,
                                        &records, kTrustedDomainsPreferredLength, &count);
  *context = enumeration;
  // Success values (the more-entries one among them) are not negative.
  if (status >= 0 && records != nullptr && count > 0)
    *names = TrustsOf(static_cast<const LSA_TRUST_INFORMATION*>(records), count);
  if (records != nullptr) calls_.lsaFreeMemory(records);
  return static_cast<LsaStatus>(status);
}

LsaStatus Win32NetApi::LsaClose(platform::LsaHandle policy) {
  return static_cast<LsaStatus>(calls_.lsaClose(reinterpret_cast<LSA_HANDLE>(policy)));
}

}  // namespace lumisto::netapi
