// Reading the agent's replies as the requesting server sees them.
//
//   type 6 (logons since)  4 bytes newest time, big-endian, then per logon:
//                          the account text, "+", the 4 address bytes
//                          (the logon cache serialized with times, as
//                          lumisto-query --file reads it, adds the time,
//                          4 bytes little-endian)
//   types 1 and 2          a text and a line feed: domain texts joined by
//                          "++", each the domain name and "+name" per entry
//   type 5                 one domain text: the domain and "+group" per group
//
// The formats have no escape: an account or name holding "+" cannot be told
// apart. An account is taken up to the first "+" of its entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumisto::peer {

struct Logon {
  std::string account;
  uint32_t address = 0;  // network order, first octet in the lowest byte
  uint32_t time = 0;     // seconds since 1970; read only with times
};

struct LogonsReply {
  uint32_t newest = 0;
  std::vector<Logon> logons;
};

// False when the body is not a logons reply (shorter than 4 bytes, or an
// entry without "+" and four address bytes, and four time bytes when
// `withTimes`).
bool ParseLogonsReply(const std::vector<uint8_t>& body, LogonsReply* reply, bool withTimes = false);

struct DomainText {
  std::string domain;
  std::vector<std::string> names;
};

// A text reply's domains (the trailing line feed, if any, is dropped).
std::vector<DomainText> ParseDomainTexts(const std::vector<uint8_t>& body);

}  // namespace lumisto::peer
