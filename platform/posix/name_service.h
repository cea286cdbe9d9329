// The system's resolver (getaddrinfo, IPv4) and gethostname.
#pragma once

#include <mutex>

#include "platform/name_service.h"

namespace lumisto::platform {

// The first look-up of the process runs alone; every later one runs
// concurrently. Some name-service modules load their configuration on first
// use without guarding it against other threads, and a look-up that fails
// that way drops a logon for good.
class PosixNameService : public NameService {
 public:
  bool ResolveIpv4(const char* name, uint32_t* address) override;
  int GetHostName(char* name, int nameLength) override;

 private:
  bool Lookup(const char* name, uint32_t* address);
  std::once_flag first_;
};

}  // namespace lumisto::platform
