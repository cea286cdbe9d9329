// The system's resolver (getaddrinfo for IPv4 addresses, getnameinfo for the
// names of IPv6 addresses) and gethostname.
//
// Every look-up goes straight to the resolver, with no lock and no
// once-guard of the agent's own: the ten resolver threads ask at once, and
// one slow name server holds up only the thread that asked it.
#pragma once

#include "platform/name_service.h"

namespace lumisto::platform {

class PosixNameService : public NameService {
 public:
  bool ResolveIpv4(const char* name, uint32_t* address) override;
  bool ReverseLookupIpv6(const Ipv6Address& address, std::string* name) override;
  int GetHostName(char* name, int nameLength) override;
};

}  // namespace lumisto::platform
