#include "events/json_event.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "events/samba_json.h"
#include "events/windows_json.h"

namespace lumisto::events {

namespace {

using Json = nlohmann::json;

// A member's value as text: strings as they are, numbers as written.
struct Value {
  bool present = false;
  bool null = false;
  std::string text;
};

enum SambaMember {
  kSambaEventId,
  kSambaLogonType,
  kSambaStatus,
  kSambaRemoteAddress,
  kSambaService,
  kSambaAuthDescription,
  kSambaClientDomain,
  kSambaClientAccount,
  kSambaBecameDomain,
  kSambaBecameAccount,
  kSambaDomain,
  kSambaAccount,
  kSambaMemberCount,
};

constexpr std::string_view kSambaNames[kSambaMemberCount] = {
    "eventId",         "logonType",    "status",        "remoteAddress", "serviceDescription",
    "authDescription", "clientDomain", "clientAccount", "becameDomain",  "becameAccount",
    "domain",          "account",
};

enum WindowsMember {
  kWinUser,
  kWinDomain,
  kWinAddress,
  kWinLogonType,
  kWinStatus,
  kWinServiceName,
  kWinPackage,
  kWindowsMemberCount,
};

constexpr std::string_view kWindowsNames[kWindowsMemberCount] = {
    "TargetUserName", "TargetDomainName",          "IpAddress", "LogonType", "Status",
    "ServiceName",    "AuthenticationPackageName",
};

enum class Outcome { kUnknown, kSuccess, kFailure };

// Samba's two objects, named by the line's type.
enum SambaObject { kAuthentication, kAuthorization, kSambaObjectCount };

class Collector final : public nlohmann::json_sax<Json> {
 public:
  explicit Collector(unsigned shapes) : shapes_(shapes) { stack_.reserve(kMaxJsonDepth); }

  bool null() override { return Scalar(std::string_view(), true); }
  bool boolean(bool v) override { return Scalar(v ? "true" : "false", false); }
  bool number_integer(number_integer_t v) override { return Scalar(std::to_string(v), false); }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(std::to_string(v), false); }
  bool number_float(number_float_t, const string_t& s) override { return Scalar(s, false); }
  bool string(string_t& v) override { return Scalar(v, false); }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(false); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  bool notObject() const { return notObject_; }

  // What was kept.
  Value type;
  std::vector<std::string> topObjects;  // names of the top level's objects
  Value samba[kSambaObjectCount][kSambaMemberCount];
  Value eventId;
  Value windows[kWindowsMemberCount];
  Outcome outcome = Outcome::kUnknown;

 private:
  struct Level {
    std::string name;
    bool array;
  };

  bool Open(bool array) {
    if (stack_.empty() && array) {
      notObject_ = true;
      return false;
    }
    if (stack_.size() >= kMaxJsonDepth) {
      tooDeep_ = true;
      return false;
    }
    std::string name;
    if (!stack_.empty() && !stack_.back().array) name = key_;
    if (stack_.size() == 1 && !array && topObjects.size() < 16) topObjects.push_back(name);
    stack_.push_back(Level{std::move(name), array});
    return true;
  }

  bool Close() {
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }

  static void Keep(Value* v, std::string_view text, bool null) {
    v->present = true;
    v->null = null;
    v->text.assign(text);
  }

  bool Scalar(std::string_view text, bool null) {
    if (stack_.empty()) {
      notObject_ = true;
      return false;
    }
    const size_t depth = stack_.size();
    const std::string& parent = stack_.back().name;
    const std::string_view k = stack_.back().array ? std::string_view() : std::string_view(key_);

    if (shapes_ & kJsonSamba) {
      if (depth == 1 && k == "type") {
        Keep(&type, text, null);
        return true;
      }
      if (depth == 2) {
        int object = parent == "Authentication"  ? kAuthentication
                     : parent == "Authorization" ? kAuthorization
                                                 : -1;
        if (object >= 0) {
          for (int m = 0; m < kSambaMemberCount; ++m) {
            if (k == kSambaNames[m]) {
              Keep(&samba[object][m], text, null);
              return true;
            }
          }
        }
      }
    }

    if (shapes_ & kJsonWindows) {
      if (depth <= 3 && (k == "EventID" || k == "event_id" || k == "EventId") &&
          (depth == 1 || parent == "winlog" || parent == "System")) {
        if (!eventId.present) Keep(&eventId, text, null);
        return true;
      }
      if (depth == 1 || parent == "EventData" || parent == "event_data") {
        for (int m = 0; m < kWindowsMemberCount; ++m) {
          if (k == kWindowsNames[m]) {
            Keep(&windows[m], text, null);
            return true;
          }
        }
      }
      // What the forwarder says of the outcome.
      if ((depth == 1 && k == "EventType") || parent == "keywords" || parent == "Keywords" ||
          k == "keywords" || k == "Keywords" || (parent == "event" && k == "outcome")) {
        if (text == "AUDIT_SUCCESS" || text == "Audit Success" || text == "success")
          outcome = Outcome::kSuccess;
        else if (text == "AUDIT_FAILURE" || text == "Audit Failure" || text == "failure")
          outcome = Outcome::kFailure;
      }
    }
    return true;
  }

  const unsigned shapes_;
  std::vector<Level> stack_;
  std::string key_;
  bool tooDeep_ = false;
  bool notObject_ = false;
};

// A whole decimal number of at most 10 digits.
bool ToNumber(const Value& v, uint64_t* n) {
  if (!v.present || v.null || v.text.empty() || v.text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : v.text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *n = value;
  return true;
}

const std::string& Text(const Value& v) {
  static const std::string kEmpty;
  return v.present && !v.null ? v.text : kEmpty;
}

// Kerberos status and result codes: 0x0 is success.
bool IsZeroCode(const std::string& code) {
  std::string_view c = code;
  if (c.size() > 2 && c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) c.remove_prefix(2);
  if (c.empty()) return false;
  for (char ch : c)
    if (ch != '0') return false;
  return true;
}

ParseResult SambaEvent(const Collector& c, LogonEvent* event) {
  const std::string& type = c.type.text;
  if (type == "Authentication") {
    const Value* m = c.samba[kAuthentication];
    uint64_t id = 0;
    if (!ToNumber(m[kSambaEventId], &id) || !m[kSambaStatus].present || id > UINT32_MAX)
      return ParseResult::kMalformed;
    LogonEvent e;
    e.shape = EventShape::kSambaJson;
    e.eventId = static_cast<uint32_t>(id);
    e.success = Text(m[kSambaStatus]) == "NT_STATUS_OK" && id != kEventLogonFailed;
    uint64_t logonType = 0;
    if (ToNumber(m[kSambaLogonType], &logonType) && logonType < 1000)
      e.logonType = static_cast<int>(logonType);
    if (!Text(m[kSambaBecameAccount]).empty())
      SetAccount(Text(m[kSambaBecameAccount]), Text(m[kSambaBecameDomain]), &e);
    else
      SetAccount(Text(m[kSambaClientAccount]), Text(m[kSambaClientDomain]), &e);
    e.address = Text(m[kSambaRemoteAddress]);
    e.service = Text(m[kSambaService]);
    e.relayed = e.service == "SamLogon" && e.logonType == 3;
    *event = std::move(e);
    return ParseResult::kLogon;
  }
  if (type == "Authorization") {
    const Value* m = c.samba[kAuthorization];
    if (!m[kSambaAccount].present) return ParseResult::kMalformed;
    LogonEvent e;
    e.shape = EventShape::kSambaJson;
    e.eventId = kEventSambaAuthorization;
    e.success = true;
    SetAccount(Text(m[kSambaAccount]), Text(m[kSambaDomain]), &e);
    e.address = Text(m[kSambaRemoteAddress]);
    e.service = Text(m[kSambaService]);
    *event = std::move(e);
    return ParseResult::kLogon;
  }
  return ParseResult::kOtherEvent;
}

ParseResult WindowsEvent(const Collector& c, LogonEvent* event) {
  uint64_t id = 0;
  if (!ToNumber(c.eventId, &id)) return ParseResult::kMalformed;
  if (id != kEventLogon && id != kEventLogonFailed && id != kEventTicketGranting &&
      id != kEventServiceTicket && id != kEventServiceRenewed && id != kEventPreauthFailed)
    return ParseResult::kOtherEvent;
  const Value* m = c.windows;
  if (!m[kWinUser].present) return ParseResult::kMalformed;
  LogonEvent e;
  e.shape = EventShape::kWindowsJson;
  e.eventId = static_cast<uint32_t>(id);
  SetAccount(Text(m[kWinUser]), Text(m[kWinDomain]), &e);
  e.address = Text(m[kWinAddress]);
  if (id == kEventLogon || id == kEventLogonFailed) {
    e.success = id == kEventLogon;
    uint64_t logonType = 0;
    if (ToNumber(m[kWinLogonType], &logonType) && logonType < 1000)
      e.logonType = static_cast<int>(logonType);
    e.service = Text(m[kWinPackage]);
  } else {
    if (id == kEventServiceRenewed)
      e.success = true;
    else if (id == kEventPreauthFailed)
      e.success = false;
    else if (m[kWinStatus].present)
      e.success = IsZeroCode(Text(m[kWinStatus]));
    else
      e.success = c.outcome == Outcome::kSuccess;
    e.service = Text(m[kWinServiceName]);
  }
  *event = std::move(e);
  return ParseResult::kLogon;
}

// Whether the text names one of the event ids read here, or Samba's
// Authorization type: every authentication of the JSON shapes does. The
// others (most of a controller's security events) need not be parsed.
bool MayBeAuthentication(std::string_view text) {
  for (size_t at = text.find('4'); at != std::string_view::npos; at = text.find('4', at + 1)) {
    std::string_view rest = text.substr(at + 1, 3);
    if (rest == "624" || rest == "625" || rest == "768" || rest == "769" || rest == "770" ||
        rest == "771")
      return true;
  }
  return text.find("Authorization") != std::string_view::npos;
}

}  // namespace

ParseResult ParseJsonEvent(std::string_view text, unsigned shapes, LogonEvent* event) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return ParseResult::kOtherShape;
  text.remove_prefix(start);
  // Samba before 4.x named the line's type before the object.
  for (std::string_view prefix : {"JSON Authentication: ", "JSON Authorization: "}) {
    if ((shapes & kJsonSamba) && text.substr(0, prefix.size()) == prefix) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (text.empty() || text.front() != '{') return ParseResult::kOtherShape;
  if (!MayBeAuthentication(text)) {
    // Told apart by a look at the names each shape uses.
    bool samba = (shapes & kJsonSamba) && text.find("\"type\"") != std::string_view::npos;
    bool windows = (shapes & kJsonWindows) && (text.find("EventID") != std::string_view::npos ||
                                               text.find("event_id") != std::string_view::npos ||
                                               text.find("EventId") != std::string_view::npos);
    return samba || windows ? ParseResult::kOtherEvent : ParseResult::kOtherShape;
  }

  Collector c(shapes);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &c, Json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  } catch (...) {
    // The parser reports through the collector; anything else it throws
    // (memory) is a line not read.
    parsed = false;
  }
  if (!parsed || c.tooDeep() || c.notObject()) return ParseResult::kMalformed;

  if ((shapes & kJsonSamba) && c.type.present && !c.type.null) {
    for (const std::string& name : c.topObjects)
      if (name == c.type.text) return SambaEvent(c, event);
  }
  if ((shapes & kJsonWindows) && c.eventId.present) return WindowsEvent(c, event);
  return ParseResult::kOtherShape;
}

ParseResult ParseSambaJson(std::string_view text, LogonEvent* event) {
  return ParseJsonEvent(text, kJsonSamba, event);
}

ParseResult ParseWindowsJson(std::string_view text, LogonEvent* event) {
  return ParseJsonEvent(text, kJsonWindows, event);
}

}  // namespace lumisto::events
