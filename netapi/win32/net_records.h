// The records of the platform's network management and security policy
// calls, turned into the answers of the agent's NetApi (platform/netapi.h).
//
// The platform's records carry more than the agent asks of them (a
// session's open count and times, a server's version and comment, a user's
// flags and full name); the answers keep what the interface has: names and,
// where it has them, server types and next indexes. A null name in a
// platform record becomes an empty name.
//
// Texts: the platform's are UTF-16 (wchar_t), the interface's UTF-8. Every
// name goes through TextOf, the backend's one conversion
// (platform/win32/wide_text.h: a character past the basic plane becomes its
// one UTF-8 sequence, an unpaired surrogate U+FFFD). The platform's records
// are only read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/netapi.h"
#include "platform/win32/windows_api.h"
// After windows.h:
#include <lm.h>
#include <ntsecapi.h>

namespace lumisto::netapi {

std::vector<platform::Session> SessionsOf(const SESSION_INFO_502* records, size_t count);
std::vector<platform::Server> ServersOf(const SERVER_INFO_101* records, size_t count);
std::vector<platform::DisplayEntry> DisplayUsersOf(const NET_DISPLAY_USER* records, size_t count);
std::vector<platform::DisplayEntry> DisplayGroupsOf(const NET_DISPLAY_GROUP* records, size_t count);
std::vector<std::string> GroupsOf(const GROUP_USERS_INFO_0* records, size_t count);
std::vector<std::string> TrustsOf(const LSA_TRUST_INFORMATION* records, size_t count);

// A NUL-terminated platform text in UTF-8; null is empty.
std::string TextOf(const wchar_t* text);
// A counted platform text (its length in bytes, not terminated; an odd
// last byte holds no whole unit).
std::string TextOf(const LSA_UNICODE_STRING& text);

}  // namespace lumisto::netapi
