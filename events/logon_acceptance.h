// Which authentication events become logons: the rules that need nothing
// but the event.
//
// An event is passed over, for the first reason that applies, when:
//
//   kFailed            it is not a successful authentication
//   kLogonType         it is a 4624 (Windows's or Samba's) of a logon type
//                      other than 2 (interactive), 3 (network),
//                      10 (remote interactive) or 11 (cached interactive)
//   kNoAccount         it names no user or no domain ("" or "-")
//   kWellKnownAccount  the account is not a person's: anonymous, guest,
//                      SYSTEM, LOCAL SERVICE, NETWORK SERVICE, krbtgt, the
//                      window manager's and font driver's DWM-n and UMFD-n,
//                      or any account of the domains NT AUTHORITY, NT
//                      SERVICE, Window Manager, Font Driver Host, IIS
//                      APPPOOL, NT VIRTUAL MACHINE (compared without regard
//                      to the case of ASCII letters)
//   kRelayed           Samba says another server passed the logon on: the
//                      address is that server's
//   kNoAddress         its remote address is missing, "-", unspecified
//                      (0.0.0.0, ::) or not an IPv4 or IPv6 address
//
// Otherwise it is kept, with the account as polling builds it (domain,
// backslash, user) and the address in the form the logon cache's client
// rules take (cache/client_address.h): kIpv4 (an IPv4-mapped address
// included) or kIpv6. Two facts are flagged for the caller, whose settings
// and state decide: a machine account (the user ends with "$"; DOLIgnore)
// and a loopback address (127.0.0.0/8, ::1: the controller itself).
//
// What the caller still decides: DOLIgnore, the ignore list, the agent's
// own network account, the controller's own addresses, and the name that
// stands for a DNS realm (Kerberos events name the domain by its realm,
// CORP.EXAMPLE, where polling has CORP).
#pragma once

#include <string>

#include "cache/client_address.h"
#include "events/logon_event.h"

namespace lumisto::events {

enum class PassOver {
  kNone,  // a logon
  kFailed,
  kLogonType,
  kNoAccount,
  kWellKnownAccount,
  kRelayed,
  kNoAddress,
};

const char* PassOverName(PassOver reason);

struct EventLogon {
  PassOver passOver = PassOver::kNone;
  std::string account;   // "DOMAIN\user"; set whenever there is an account
  ClientAddress client;  // kIpv4 or kIpv6 when passOver is kNone
  bool machineAccount = false;
  bool loopback = false;
};

EventLogon JudgeLogonEvent(const LogonEvent& event);

// The address a remote address text names: Samba's "ipv4:A.B.C.D:PORT" and
// "ipv6:ADDRESS:PORT" without their prefix and port, anything else as it
// is (Windows writes the bare address).
std::string AddressOf(const std::string& remote);

}  // namespace lumisto::events
