#include "netapi/win32/net_records.h"

#include <vector>

#include "platform/net_buffer.h"

namespace lumisto::netapi {

namespace {

// One block of `count` records of type Record, each filled by
// `fill(record, platformRecord, copies)` from the texts `names` gave for it.
// `names(platformRecord)` lists a record's texts in the order `fill` takes
// them from `copies`.
template <typename Record, typename PlatformRecord, typename Names, typename Fill>
Record* CopyRecords(const PlatformRecord* records, size_t count, size_t textsPerRecord, Names names,
                    Fill fill) {
  if (records == nullptr || count == 0) return nullptr;
  std::vector<std::u16string> texts;
  texts.reserve(count * textsPerRecord);
  for (size_t i = 0; i < count; ++i) names(records[i], &texts);
  std::vector<std::u16string_view> views(texts.begin(), texts.end());
  std::vector<char16_t*> copies;
  auto* block =
      static_cast<Record*>(platform::AllocateNetBuffer(sizeof(Record), count, views, &copies));
  if (block == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) fill(&block[i], records[i], &copies[i * textsPerRecord]);
  return block;
}

}  // namespace

std::u16string FromWide(const wchar_t* text) {
  if (text == nullptr) return std::u16string();
  return std::u16string(text, text + std::char_traits<wchar_t>::length(text));
}

std::u16string FromCounted(const LSA_UNICODE_STRING& text) {
  if (text.Buffer == nullptr) return std::u16string();
  return std::u16string(text.Buffer, text.Buffer + text.Length / sizeof(wchar_t));
}

platform::SessionInfo502* CopySessions(const SESSION_INFO_502* records, size_t count) {
  return CopyRecords<platform::SessionInfo502>(
      records, count, 2,
      [](const SESSION_INFO_502& r, std::vector<std::u16string>* texts) {
        texts->push_back(FromWide(r.sesi502_cname));
        texts->push_back(FromWide(r.sesi502_username));
      },
      [](platform::SessionInfo502* out, const SESSION_INFO_502&, char16_t* const* texts) {
        out->clientName = texts[0];
        out->userName = texts[1];
      });
}

platform::ServerInfo101* CopyServers(const SERVER_INFO_101* records, size_t count) {
  return CopyRecords<platform::ServerInfo101>(
      records, count, 1,
      [](const SERVER_INFO_101& r, std::vector<std::u16string>* texts) {
        texts->push_back(FromWide(r.sv101_name));
      },
      [](platform::ServerInfo101* out, const SERVER_INFO_101& r, char16_t* const* texts) {
        out->name = texts[0];
        out->type = r.sv101_type;
      });
}

platform::NetDisplayUser* CopyDisplayUsers(const NET_DISPLAY_USER* records, size_t count) {
  return CopyRecords<platform::NetDisplayUser>(
      records, count, 1,
      [](const NET_DISPLAY_USER& r, std::vector<std::u16string>* texts) {
        texts->push_back(FromWide(r.usri1_name));
      },
      [](platform::NetDisplayUser* out, const NET_DISPLAY_USER& r, char16_t* const* texts) {
        out->name = texts[0];
        out->nextIndex = r.usri1_next_index;
      });
}

platform::NetDisplayGroup* CopyDisplayGroups(const NET_DISPLAY_GROUP* records, size_t count) {
  return CopyRecords<platform::NetDisplayGroup>(
      records, count, 1,
      [](const NET_DISPLAY_GROUP& r, std::vector<std::u16string>* texts) {
        texts->push_back(FromWide(r.grpi3_name));
      },
      [](platform::NetDisplayGroup* out, const NET_DISPLAY_GROUP& r, char16_t* const* texts) {
        out->name = texts[0];
        out->nextIndex = r.grpi3_next_index;
      });
}

platform::GroupUsersInfo0* CopyGroups(const GROUP_USERS_INFO_0* records, size_t count) {
  return CopyRecords<platform::GroupUsersInfo0>(
      records, count, 1,
      [](const GROUP_USERS_INFO_0& r, std::vector<std::u16string>* texts) {
        texts->push_back(FromWide(r.grui0_name));
      },
      [](platform::GroupUsersInfo0* out, const GROUP_USERS_INFO_0&, char16_t* const* texts) {
        out->name = texts[0];
      });
}

platform::LsaTrustInformation* CopyTrusts(const LSA_TRUST_INFORMATION* records, size_t count) {
  return CopyRecords<platform::LsaTrustInformation>(
      records, count, 1,
      [](const LSA_TRUST_INFORMATION& r, std::vector<std::u16string>* texts) {
        texts->push_back(FromCounted(r.Name));
      },
      [](platform::LsaTrustInformation* out, const LSA_TRUST_INFORMATION& r,
         char16_t* const* texts) {
        // The copy is terminated, which the platform's text need not be;
        // the lengths stay in bytes, without the terminator, and leave room
        // for it in 16 bits.
        size_t bytes = r.Name.Buffer == nullptr ? 0 : r.Name.Length & ~1u;
        if (bytes > 0xFFFC) bytes = 0xFFFC;
        out->name.length = static_cast<uint16_t>(bytes);
        out->name.maximumLength = static_cast<uint16_t>(bytes + sizeof(char16_t));
        out->name.buffer = texts[0];
      });
}

}  // namespace lumisto::netapi
