#include "tools/replies.h"

#include <cstring>

namespace lumisto::peer {

bool ParseLogonsReply(const std::vector<uint8_t>& body, LogonsReply* reply, bool withTimes) {
  if (body.size() < 4) return false;
  reply->newest =
      (uint32_t{body[0]} << 24) | (uint32_t{body[1]} << 16) | (uint32_t{body[2]} << 8) | body[3];
  reply->logons.clear();
  const size_t tail = withTimes ? 8 : 4;  // after the "+"
  size_t i = 4;
  while (i < body.size()) {
    size_t plus = i;
    while (plus < body.size() && body[plus] != '+') ++plus;
    if (plus == body.size() || body.size() - plus - 1 < tail) return false;
    Logon logon;
    logon.account.assign(reinterpret_cast<const char*>(body.data() + i), plus - i);
    const uint8_t* fields = body.data() + plus + 1;
    std::memcpy(&logon.address, fields, 4);
    if (withTimes) {
      logon.time = uint32_t{fields[4]} | (uint32_t{fields[5]} << 8) | (uint32_t{fields[6]} << 16) |
                   (uint32_t{fields[7]} << 24);
    }
    reply->logons.push_back(std::move(logon));
    i = plus + 1 + tail;
  }
  return true;
}

namespace {

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

}  // namespace

std::vector<DomainText> ParseDomainTexts(const std::vector<uint8_t>& body) {
  std::string text(body.begin(), body.end());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<DomainText> domains;
  if (text.empty()) return domains;
  for (const std::string& part : Split(text, "++")) {
    std::vector<std::string> fields = Split(part, "+");
    DomainText d;
    d.domain = fields[0];
    d.names.assign(fields.begin() + 1, fields.end());
    domains.push_back(std::move(d));
  }
  return domains;
}

}  // namespace lumisto::peer
