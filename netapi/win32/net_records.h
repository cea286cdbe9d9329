// The records of the platform's network management and security policy
// calls, turned into the records of the agent's NetApi (platform/netapi.h).
//
// The platform's records carry more than the agent asks of them (a
// session's open count and times, a server's version and comment, a user's
// flags and full name); the copies keep what the interface's records have:
// names and, where the interface has them, server types and next indexes.
// A null name in a platform record becomes an empty name. Texts are UTF-16
// on both sides (wchar_t there, char16_t here) and are copied unit by unit.
//
// Each Copy function returns one block of `count` interface records and
// their texts (platform/net_buffer.h), owned by the caller and freed with
// FreeNetBuffer; null when `count` is 0 or memory is exhausted. The
// platform's records are only read.
#pragma once

#include <cstddef>
#include <string>

#include "platform/netapi.h"
#include "platform/win32/windows_api.h"
// After windows.h:
#include <lm.h>
#include <ntsecapi.h>

namespace lumisto::netapi {

platform::SessionInfo502* CopySessions(const SESSION_INFO_502* records, size_t count);
platform::ServerInfo101* CopyServers(const SERVER_INFO_101* records, size_t count);
platform::NetDisplayUser* CopyDisplayUsers(const NET_DISPLAY_USER* records, size_t count);
platform::NetDisplayGroup* CopyDisplayGroups(const NET_DISPLAY_GROUP* records, size_t count);
platform::GroupUsersInfo0* CopyGroups(const GROUP_USERS_INFO_0* records, size_t count);
platform::LsaTrustInformation* CopyTrusts(const LSA_TRUST_INFORMATION* records, size_t count);

// A NUL-terminated platform text as the interface's; null is empty.
std::u16string FromWide(const wchar_t* text);
// A counted platform text (lengths in bytes, not terminated).
std::u16string FromCounted(const LSA_UNICODE_STRING& text);

}  // namespace lumisto::netapi
