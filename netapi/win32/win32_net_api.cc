#include "netapi/win32/win32_net_api.h"

#include <optional>
#include <string>

#include "platform/net_buffer.h"

namespace lumisto::netapi {

using platform::LsaStatus;
using platform::NetStatus;

namespace {

constexpr LsaStatus kStatusInvalidParameter = 0xC000000D;
constexpr LsaStatus kStatusNoMemory = 0xC0000017;

// An interface text handed to a platform call: a writable copy (some calls
// take non-const strings), or null for null.
class WideArgument {
 public:
  explicit WideArgument(const char16_t* text) {
    if (text != nullptr) text_.emplace(text, text + std::char_traits<char16_t>::length(text));
  }
  wchar_t* get() { return text_ ? text_->data() : nullptr; }

 private:
  std::optional<std::wstring> text_;
};

// The platform's answer in the interface's terms. On success or 234 the
// platform's `read` records are copied into a block of the interface's,
// stored in `*out` and counted in `*count` (8 when the block cannot be
// made); entries of a failed call are never looked at. The platform's
// buffer is freed in every case.
template <typename Record, typename PlatformRecord>
NetStatus Keep(const Win32NetCalls& calls, NetStatus status, void* platformBuffer, DWORD read,
               Record* (*copy)(const PlatformRecord*, size_t), Record** out, uint32_t* count) {
  if ((status == NERR_Success || status == ERROR_MORE_DATA) && platformBuffer != nullptr &&
      read > 0) {
    Record* records = copy(static_cast<const PlatformRecord*>(platformBuffer), read);
    if (records == nullptr) {
      status = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      *out = records;
      *count = read;
    }
  }
  if (platformBuffer != nullptr) calls.netApiBufferFree(platformBuffer);
  return status;
}

bool Answered(NetStatus status) { return status == NERR_Success || status == ERROR_MORE_DATA; }

}  // namespace

Win32NetCalls SystemNetCalls() {
  return Win32NetCalls{
      &::NetSessionEnum,   &::NetServerEnum, &::NetQueryDisplayInformation, &::NetUserGetGroups,
      &::NetApiBufferFree, &::LsaOpenPolicy, &::LsaEnumerateTrustedDomains, &::LsaFreeMemory,
      &::LsaClose,
  };
}

NetStatus Win32NetApi::NetSessionEnum(const char16_t* serverName, const char16_t* clientName,
                                      const char16_t* userName, uint32_t level,
                                      platform::SessionInfo502** buffer, uint32_t prefMaxLength,
                                      uint32_t* entriesRead, uint32_t* totalEntries,
                                      uint32_t* resumeHandle) {
  if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr)
    return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  *entriesRead = *totalEntries = 0;
  if (level != 502) return ERROR_INVALID_LEVEL;
  WideArgument server(serverName), client(clientName), user(userName);
  LPBYTE records = nullptr;
  DWORD read = 0, total = 0, resume = resumeHandle != nullptr ? *resumeHandle : 0;
  NetStatus status =
      calls_.netSessionEnum(server.get(), client.get(), user.get(), 502, &records, prefMaxLength,
                            &read, &total, resumeHandle != nullptr ? &resume : nullptr);
  if (resumeHandle != nullptr) *resumeHandle = resume;
  status = Keep(calls_, status, records, read, &CopySessions, buffer, entriesRead);
  if (Answered(status)) *totalEntries = total;
  return status;
}

NetStatus Win32NetApi::NetServerEnum(const char16_t* serverName, uint32_t level,
                                     platform::ServerInfo101** buffer, uint32_t prefMaxLength,
                                     uint32_t* entriesRead, uint32_t* totalEntries,
                                     uint32_t serverType, const char16_t* domain,
                                     uint32_t* resumeHandle) {
  if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr)
    return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  *entriesRead = *totalEntries = 0;
  if (level != 101) return ERROR_INVALID_LEVEL;
  WideArgument server(serverName), domainName(domain);
  LPBYTE records = nullptr;
  DWORD read = 0, total = 0, resume = resumeHandle != nullptr ? *resumeHandle : 0;
  NetStatus status =
      calls_.netServerEnum(server.get(), 101, &records, prefMaxLength, &read, &total, serverType,
                           domainName.get(), resumeHandle != nullptr ? &resume : nullptr);
  if (resumeHandle != nullptr) *resumeHandle = resume;
  status = Keep(calls_, status, records, read, &CopyServers, buffer, entriesRead);
  if (Answered(status)) *totalEntries = total;
  return status;
}

NetStatus Win32NetApi::NetQueryDisplayInformation(const char16_t* serverName, uint32_t level,
                                                  uint32_t index, uint32_t entriesRequested,
                                                  uint32_t prefMaxLength,
                                                  uint32_t* returnedEntryCount,
                                                  void** sortedBuffer) {
  if (returnedEntryCount == nullptr || sortedBuffer == nullptr) return ERROR_INVALID_PARAMETER;
  *sortedBuffer = nullptr;
  *returnedEntryCount = 0;
  if (level != 1 && level != 3) return ERROR_INVALID_LEVEL;
  WideArgument server(serverName);
  void* records = nullptr;
  DWORD read = 0;
  NetStatus status = calls_.netQueryDisplayInformation(server.get(), level, index, entriesRequested,
                                                       prefMaxLength, &read, &records);
  if (level == 1) {
    platform::NetDisplayUser* users = nullptr;
    status = Keep(calls_, status, records, read, &CopyDisplayUsers, &users, returnedEntryCount);
    *sortedBuffer = users;
  } else {
    platform::NetDisplayGroup* groups = nullptr;
    status = Keep(calls_, status, records, read, &CopyDisplayGroups, &groups, returnedEntryCount);
    *sortedBuffer = groups;
  }
  return status;
}

NetStatus Win32NetApi::NetUserGetGroups(const char16_t* serverName, const char16_t* userName,
                                        uint32_t level, platform::GroupUsersInfo0** buffer,
                                        uint32_t prefMaxLength, uint32_t* entriesRead,
                                        uint32_t* totalEntries) {
  if (buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr)
    return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  *entriesRead = *totalEntries = 0;
  if (level != 0) return ERROR_INVALID_LEVEL;
  WideArgument server(serverName), user(userName);
  LPBYTE records = nullptr;
  DWORD read = 0, total = 0;
  NetStatus status =
      calls_.netUserGetGroups(server.get(), user.get(), 0, &records, prefMaxLength, &read, &total);
  status = Keep(calls_, status, records, read, &CopyGroups, buffer, entriesRead);
  if (Answered(status)) *totalEntries = total;
  return status;
}

NetStatus Win32NetApi::NetApiBufferFree(void* buffer) {
  platform::FreeNetBuffer(buffer);
  return NERR_Success;
}

LsaStatus Win32NetApi::LsaOpenPolicy(const platform::LsaUnicodeString* systemName,
                                     const platform::LsaObjectAttributes* /*objectAttributes*/,
                                     uint32_t desiredAccess, platform::LsaHandle* policyHandle) {
  if (policyHandle == nullptr) return kStatusInvalidParameter;
  *policyHandle = 0;
  std::wstring system;
  LSA_UNICODE_STRING systemString{};
  PLSA_UNICODE_STRING systemArgument = nullptr;
  if (systemName != nullptr && systemName->buffer != nullptr) {
    system.assign(systemName->buffer, systemName->buffer + systemName->length / sizeof(char16_t));
    systemString.Buffer = system.data();
    systemString.Length = static_cast<USHORT>(system.size() * sizeof(wchar_t));
    systemString.MaximumLength = systemString.Length;
    systemArgument = &systemString;
  }
  LSA_OBJECT_ATTRIBUTES attributes{};
  LSA_HANDLE handle = nullptr;
  NTSTATUS status = calls_.lsaOpenPolicy(systemArgument, &attributes, desiredAccess, &handle);
  if (status == 0) *policyHandle = reinterpret_cast<platform::LsaHandle>(handle);
  return static_cast<LsaStatus>(status);
}

LsaStatus Win32NetApi::LsaEnumerateTrustedDomains(platform::LsaHandle policyHandle,
                                                  uint32_t* enumerationContext,
                                                  platform::LsaTrustInformation** buffer,
                                                  uint32_t preferredMaximumLength,
                                                  uint32_t* countReturned) {
  if (enumerationContext == nullptr || buffer == nullptr || countReturned == nullptr)
    return kStatusInvalidParameter;
  *buffer = nullptr;
  *countReturned = 0;
  LSA_ENUMERATION_HANDLE context = *enumerationContext;
  void* records = nullptr;
  ULONG count = 0;
  NTSTATUS status =
      calls_.lsaEnumerateTrustedDomains(reinterpret_cast<LSA_HANDLE>(policyHandle), &context,
                                        &records, preferredMaximumLength, &count);
  *enumerationContext = context;
  // Success values (the more-entries one among them) are not negative.
  if (status >= 0 && records != nullptr && count > 0) {
    *buffer = CopyTrusts(static_cast<const LSA_TRUST_INFORMATION*>(records), count);
    if (*buffer == nullptr) {
      status = static_cast<NTSTATUS>(kStatusNoMemory);
    } else {
      *countReturned = count;
    }
  }
  if (records != nullptr) calls_.lsaFreeMemory(records);
  return static_cast<LsaStatus>(status);
}

LsaStatus Win32NetApi::LsaFreeMemory(void* buffer) {
  platform::FreeNetBuffer(buffer);
  return 0;
}

LsaStatus Win32NetApi::LsaClose(platform::LsaHandle policyHandle) {
  return static_cast<LsaStatus>(calls_.lsaClose(reinterpret_cast<LSA_HANDLE>(policyHandle)));
}

}  // namespace lumisto::netapi
