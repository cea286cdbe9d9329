#include "events/syslog_header.h"

#include <cstddef>

namespace lumisto::events {

namespace {

constexpr size_t kMaxTag = 48;
constexpr size_t kMaxProcId = 128;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A reading position in the message.
struct Cursor {
  std::string_view s;
  size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  char Peek() const { return s[pos]; }
  std::string_view Rest() const { return s.substr(pos); }

  // A token up to the next space (not empty); the space is consumed.
  bool Token(std::string_view* token) {
    size_t sp = s.find(' ', pos);
    if (sp == std::string_view::npos || sp == pos) return false;
    *token = s.substr(pos, sp - pos);
    pos = sp + 1;
    return true;
  }
};

bool ReadPri(Cursor& c, int* pri) {
  if (c.AtEnd() || c.Peek() != '<') return false;
  size_t i = c.pos + 1;
  int value = 0;
  size_t digits = 0;
  while (i < c.s.size() && IsDigit(c.s[i]) && digits < 3) {
    value = value * 10 + (c.s[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || i >= c.s.size() || c.s[i] != '>' || value > 191) return false;
  *pri = value;
  c.pos = i + 1;
  return true;
}

// "-", or one or more "[ID name="value" ...]" elements.
bool ReadStructuredData(Cursor& c, std::string_view* sd) {
  size_t start = c.pos;
  if (c.AtEnd()) return false;
  if (c.Peek() == '-') {
    ++c.pos;
    *sd = std::string_view();
    return true;
  }
  const std::string_view& s = c.s;
  size_t i = c.pos;
  if (i >= s.size() || s[i] != '[') return false;
  while (i < s.size() && s[i] == '[') {
    ++i;
    size_t id = i;
    while (i < s.size() && s[i] != ' ' && s[i] != ']' && s[i] != '"' && s[i] != '=') ++i;
    if (i == id || i >= s.size()) return false;
    while (i < s.size() && s[i] == ' ') {
      ++i;
      size_t name = i;
      while (i < s.size() && s[i] != '=' && s[i] != ' ' && s[i] != ']' && s[i] != '"') ++i;
      if (i == name || i + 1 >= s.size() || s[i] != '=' || s[i + 1] != '"') return false;
      i += 2;
      while (i < s.size() && s[i] != '"') i += (s[i] == '\\') ? 2 : 1;
      if (i >= s.size()) return false;
      ++i;  // the closing quote
    }
    if (i >= s.size() || s[i] != ']') return false;
    ++i;
  }
  *sd = s.substr(start, i - start);
  c.pos = i;
  return true;
}

std::string_view DropBom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::string_view Dash(std::string_view token) { return token == "-" ? std::string_view() : token; }

bool Read5424(Cursor c, SyslogMessage* m) {
  // VERSION: a non-zero digit and up to two more, then a space.
  size_t i = c.pos;
  if (i >= c.s.size() || c.s[i] < '1' || c.s[i] > '9') return false;
  size_t digits = 0;
  while (i < c.s.size() && IsDigit(c.s[i]) && digits < 3) {
    ++i;
    ++digits;
  }
  if (i >= c.s.size() || c.s[i] != ' ') return false;
  c.pos = i + 1;
  std::string_view timestamp, host, app, procId, msgId, sd;
  if (!c.Token(&timestamp) || !c.Token(&host) || !c.Token(&app) || !c.Token(&procId) ||
      !c.Token(&msgId) || !ReadStructuredData(c, &sd))
    return false;
  std::string_view text;
  if (!c.AtEnd()) {
    if (c.Peek() != ' ') return false;
    text = DropBom(c.s.substr(c.pos + 1));
  }
  m->format = SyslogFormat::kRfc5424;
  m->timestamp = Dash(timestamp);
  m->host = Dash(host);
  m->app = Dash(app);
  m->procId = Dash(procId);
  m->msgId = Dash(msgId);
  m->structuredData = sd;
  m->text = text;
  return true;
}

bool IsMonth(std::string_view m) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::string_view month : kMonths)
    if (m == month) return true;
  return false;
}

// "Mmm dd hh:mm:ss " or an RFC 3339 token and a space.
bool Read3164Timestamp(Cursor& c, std::string_view* timestamp) {
  std::string_view rest = c.Rest();
  if (rest.size() >= 16 && IsMonth(rest.substr(0, 3)) && rest[3] == ' ' &&
      (rest[4] == ' ' || IsDigit(rest[4])) && IsDigit(rest[5]) && rest[6] == ' ' &&
      IsDigit(rest[7]) && IsDigit(rest[8]) && rest[9] == ':' && IsDigit(rest[10]) &&
      IsDigit(rest[11]) && rest[12] == ':' && IsDigit(rest[13]) && IsDigit(rest[14]) &&
      rest[15] == ' ') {
    *timestamp = rest.substr(0, 15);
    c.pos += 16;
    return true;
  }
  if (rest.size() >= 11 && IsDigit(rest[0]) && IsDigit(rest[1]) && IsDigit(rest[2]) &&
      IsDigit(rest[3]) && rest[4] == '-') {
    size_t sp = rest.find(' ');
    if (sp == std::string_view::npos || sp > 40 ||
        rest.substr(0, sp).find('T') == std::string_view::npos)
      return false;
    *timestamp = rest.substr(0, sp);
    c.pos += sp + 1;
    return true;
  }
  return false;
}

void Read3164(Cursor c, SyslogMessage* m) {
  m->format = SyslogFormat::kRfc3164;
  std::string_view timestamp, host;
  if (!Read3164Timestamp(c, &timestamp)) {
    m->text = c.Rest();
    return;
  }
  m->timestamp = timestamp;
  if (!c.Token(&host)) {
    // A host and nothing after it, or no host at all.
    m->host = c.Rest().find(' ') == std::string_view::npos ? c.Rest() : std::string_view();
    m->text = m->host.empty() ? c.Rest() : std::string_view();
    return;
  }
  m->host = host;
  std::string_view rest = c.Rest();
  size_t stop = rest.find_first_of(":[ \t");
  if (stop == std::string_view::npos || stop > kMaxTag) {
    m->text = rest;
    return;
  }
  m->app = rest.substr(0, stop);
  size_t i = stop;
  if (rest[i] == '[') {
    size_t close = rest.find(']', i);
    if (close == std::string_view::npos || close - i - 1 > kMaxProcId) {
      m->app = std::string_view();
      m->text = rest;
      return;
    }
    m->procId = rest.substr(i + 1, close - i - 1);
    i = close + 1;
  }
  if (i < rest.size() && rest[i] == ':') ++i;
  if (i < rest.size() && rest[i] == ' ') ++i;
  m->text = rest.substr(i);
}

}  // namespace

SyslogMessage ParseSyslog(std::string_view message) {
  SyslogMessage m;
  Cursor c{message};
  int pri = 0;
  if (!ReadPri(c, &pri)) {
    m.text = message;
    return m;
  }
  m.facility = pri / 8;
  m.severity = pri % 8;
  if (Read5424(c, &m)) return m;
  Read3164(c, &m);
  return m;
}

}  // namespace lumisto::events
