#include "netapi/win32/net_records.h"

#include <string_view>

#include "platform/win32/wide_text.h"

namespace lumisto::netapi {

namespace {

// One answer of `count` entries, each made by `make` from its record.
template <typename Entry, typename Record, typename Make>
std::vector<Entry> EntriesOf(const Record* records, size_t count, Make make) {
  std::vector<Entry> entries;
  if (records == nullptr) return entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) entries.push_back(make(records[i]));
  return entries;
}

}  // namespace

std::string TextOf(const wchar_t* text) { return platform::WideToUtf8(text); }

std::string TextOf(const LSA_UNICODE_STRING& text) {
  if (text.Buffer == nullptr) return std::string();
  return platform::WideToUtf8(std::wstring_view(text.Buffer, text.Length / sizeof(wchar_t)));
}

std::vector<platform::Session> SessionsOf(const SESSION_INFO_502* records, size_t count) {
  return EntriesOf<platform::Session>(records, count, [](const SESSION_INFO_502& r) {
    return platform::Session{TextOf(r.sesi502_cname), TextOf(r.sesi502_username)};
  });
}

std::vector<platform::Server> ServersOf(const SERVER_INFO_101* records, size_t count) {
  return EntriesOf<platform::Server>(records, count, [](const SERVER_INFO_101& r) {
    return platform::Server{TextOf(r.sv101_name), r.sv101_type};
  });
}

std::vector<platform::DisplayEntry> DisplayUsersOf(const NET_DISPLAY_USER* records, size_t count) {
  return EntriesOf<platform::DisplayEntry>(records, count, [](const NET_DISPLAY_USER& r) {
    return platform::DisplayEntry{TextOf(r.usri1_name), r.usri1_next_index};
  });
}

std::vector<platform::DisplayEntry> DisplayGroupsOf(const NET_DISPLAY_GROUP* records,
                                                    size_t count) {
  return EntriesOf<platform::DisplayEntry>(records, count, [](const NET_DISPLAY_GROUP& r) {
    return platform::DisplayEntry{TextOf(r.grpi3_name), r.grpi3_next_index};
  });
}

std::vector<std::string> GroupsOf(const GROUP_USERS_INFO_0* records, size_t count) {
  return EntriesOf<std::string>(records, count,
                                [](const GROUP_USERS_INFO_0& r) { return TextOf(r.grui0_name); });
}

std::vector<std::string> TrustsOf(const LSA_TRUST_INFORMATION* records, size_t count) {
  return EntriesOf<std::string>(records, count,
                                [](const LSA_TRUST_INFORMATION& r) { return TextOf(r.Name); });
}

}  // namespace lumisto::netapi
