// A Samba AD DC's JSON authentication audit line.
//
// With the debug class auth_json_audit raised (smb.conf "log level", e.g.
// "1 auth_json_audit:3@/var/log/samba/auth-json.log"), the controller
// writes one line per authentication: two spaces, then a JSON object on
// one line (Samba 4.17, as measured; earlier versions put "JSON
// Authentication: " or "JSON Authorization: " before the object, which is
// dropped). Levels: 2 failures, 3 successes, 4 authorizations, 5 anonymous
// ones too. The members read:
//
//   {"timestamp": "2026-12-14T21:12:01.668576+0000",
//    "type": "Authentication",
//    "Authentication": {
//      "eventId": 4624,                  4624 success, 4625 failure
//      "logonType": 3,                   2 interactive, 3 network,
//                                        8 network with a clear password
//      "status": "NT_STATUS_OK",         anything else is a failure
//      "remoteAddress": "ipv4:127.0.0.20:36601",
//                                        or "ipv6:fd00:1ab::23:44197":
//                                        the port after the last ":"
//      "serviceDescription": "SMB2",     "Kerberos KDC", "LDAP", "SamLogon"...
//      "authDescription": "NTLMSSP",
//      "clientDomain": "CORP",           what the client claimed; null
//      "clientAccount": "alice",         or "" when it claimed nothing; the
//                                        KDC writes "bob@CORP.EXAMPLE"
//      "becameDomain": "CORP",           the account it became: null on
//      "becameAccount": "alice", ...}}   an NTLM failure
//
//   {"type": "Authorization",            a session set up (SMB, DCE/RPC,
//    "Authorization": {                  LDAP), also after Kerberos, which
//      "remoteAddress": "...",           leaves no Authentication line at
//      "serviceDescription": "SMB2",     the service
//      "authType": "krb5",
//      "domain": "CORP", "account": "bob", ...}}
//
// Other types (dsdbChange, passwordChange, groupChange...) are not
// authentications. The account taken is the became- pair when it is there,
// the client- pair otherwise. A NETLOGON network logon (serviceDescription
// "SamLogon", logon type 3) was passed on by the server the user connected
// to: its remote address is that server's, and the event is marked
// `relayed`.
#pragma once

#include <string_view>

#include "events/logon_event.h"

namespace lumisto::events {

ParseResult ParseSambaJson(std::string_view text, LogonEvent* event);

}  // namespace lumisto::events
