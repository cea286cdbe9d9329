// Host-name resolution on Windows.
#pragma once

#include "platform/name_service.h"

namespace lumisto::platform {

// GetAddrInfoW (IPv4 only, first address) and GetNameInfoW (a reverse
// look-up that must find a name), which the platform makes safe to call from
// many threads at once; names cross in UTF-8, the agent's own
// (platform/win32/wide_text.h), so a computer name beyond ASCII reaches the
// resolver as it is. An empty name does not resolve (the platform would take
// it for this machine). The host name is the sockets layer's (GetHostNameW).
// The object starts Windows Sockets for itself (WSAStartup, counted by the
// platform, undone by its destructor), so it resolves whether or not the
// network system has been started; if that start fails, every look-up fails.
class Win32NameService : public NameService {
 public:
  Win32NameService();
  ~Win32NameService() override;
  Win32NameService(const Win32NameService&) = delete;
  Win32NameService& operator=(const Win32NameService&) = delete;

  bool ResolveIpv4(const char* name, uint32_t* address) override;
  bool ReverseLookupIpv6(const Ipv6Address& address, std::string* name) override;
  int GetHostName(char* name, int nameLength) override;

 private:
  const bool started_;
};

}  // namespace lumisto::platform
