// Host-name resolution: a computer name to its IPv4 address.
//
// The system resolver (getaddrinfo), which is safe to call from many threads
// at once; tests hand in a fake, or point the resolver at a hosts file of
// their own through nss_wrapper.
#pragma once

#include <cstdint>
#include <mutex>

namespace lumisto::platform {

class NameService {
 public:
  virtual ~NameService() = default;
  // The first IPv4 address `name` resolves to, as a 32-bit value holding
  // its four bytes in network order (first octet first in memory). False
  // when the name does not resolve. Thread-safe; may block for as long as
  // the resolver takes.
  virtual bool ResolveIpv4(const char* name, uint32_t* address) = 0;
};

// The first look-up of the process runs alone; every later one runs
// concurrently. Some name-service modules load their configuration on first
// use without guarding it against other threads, and a look-up that fails
// that way drops a logon for good.
class PosixNameService : public NameService {
 public:
  bool ResolveIpv4(const char* name, uint32_t* address) override;

 private:
  bool Lookup(const char* name, uint32_t* address);
  std::once_flag first_;
};

}  // namespace lumisto::platform
