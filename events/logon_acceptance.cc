#include "events/logon_acceptance.h"

#include <string_view>

namespace lumisto::events {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

bool IsWellKnown(const std::string& domain, const std::string& user) {
  static constexpr std::string_view kDomains[] = {
      "NT AUTHORITY",     "NT SERVICE",  "Window Manager",
      "Font Driver Host", "IIS APPPOOL", "NT VIRTUAL MACHINE",
  };
  static constexpr std::string_view kUsers[] = {
      "ANONYMOUS LOGON", "Guest", "SYSTEM", "LOCAL SERVICE", "NETWORK SERVICE", "krbtgt",
  };
  for (std::string_view d : kDomains)
    if (EqualsIgnoringCase(domain, d)) return true;
  for (std::string_view u : kUsers)
    if (EqualsIgnoringCase(user, u)) return true;
  return StartsWithIgnoringCase(user, "DWM-") || StartsWithIgnoringCase(user, "UMFD-");
}

bool Missing(const std::string& name) { return name.empty() || name == "-"; }

bool LogonTypeTaken(int type) { return type == 2 || type == 3 || type == 10 || type == 11; }

}  // namespace

const char* PassOverName(PassOver reason) {
  switch (reason) {
    case PassOver::kNone:
      return "none";
    case PassOver::kFailed:
      return "failed";
    case PassOver::kLogonType:
      return "logon type";
    case PassOver::kNoAccount:
      return "no account";
    case PassOver::kWellKnownAccount:
      return "well-known account";
    case PassOver::kRelayed:
      return "relayed";
    case PassOver::kNoAddress:
      return "no address";
  }
  return "?";
}

std::string AddressOf(const std::string& remote) {
  std::string_view r = remote;
  for (std::string_view prefix : {"ipv4:", "ipv6:"}) {
    if (r.substr(0, prefix.size()) == prefix) {
      r.remove_prefix(prefix.size());
      size_t port = r.rfind(':');
      if (port != std::string_view::npos) r = r.substr(0, port);
      return std::string(r);
    }
  }
  return remote;
}

EventLogon JudgeLogonEvent(const LogonEvent& event) {
  EventLogon logon;
  logon.machineAccount = event.machineAccount;
  if (!Missing(event.user) && !Missing(event.domain))
    logon.account = event.domain + "\\" + event.user;

  if (!event.success) {
    logon.passOver = PassOver::kFailed;
    return logon;
  }
  if (event.eventId == kEventLogon && !LogonTypeTaken(event.logonType)) {
    logon.passOver = PassOver::kLogonType;
    return logon;
  }
  if (logon.account.empty()) {
    logon.passOver = PassOver::kNoAccount;
    return logon;
  }
  if (IsWellKnown(event.domain, event.user)) {
    logon.passOver = PassOver::kWellKnownAccount;
    return logon;
  }
  if (event.relayed) {
    logon.passOver = PassOver::kRelayed;
    return logon;
  }

  std::string address = AddressOf(event.address);
  ClientAddress client = ParseClientAddress(address.c_str());
  bool unspecified = false;
  if (client.kind == ClientAddress::Kind::kIpv4) {
    unspecified = client.ipv4 == 0;
    // In network byte order: the first octet is the first byte in memory.
    logon.loopback = reinterpret_cast<const unsigned char*>(&client.ipv4)[0] == 127;
  } else if (client.kind == ClientAddress::Kind::kIpv6) {
    bool zero = true;
    for (int i = 0; i < 15; ++i) zero = zero && client.ipv6.bytes[i] == 0;
    unspecified = zero && client.ipv6.bytes[15] == 0;
    logon.loopback = zero && client.ipv6.bytes[15] == 1;
  }
  if ((client.kind != ClientAddress::Kind::kIpv4 && client.kind != ClientAddress::Kind::kIpv6) ||
      unspecified) {
    logon.passOver = PassOver::kNoAddress;
    return logon;
  }
  logon.client = client;
  return logon;
}

}  // namespace lumisto::events
