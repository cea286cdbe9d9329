#include "platform/win32/name_service.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace lumisto::platform {

namespace {

bool StartWinsock() {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

}  // namespace

Win32NameService::Win32NameService() : started_(StartWinsock()) {}

Win32NameService::~Win32NameService() {
  if (started_) ::WSACleanup();
}

bool Win32NameService::ResolveIpv4(const char* name, uint32_t* address) {
  // An empty name is no computer's: getaddrinfo here would answer it with
  // this machine's own addresses.
  if (!started_ || name == nullptr || name[0] == '\0' || address == nullptr) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One entry per address, not one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool ok = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      ok = true;
      break;
    }
  }
  ::freeaddrinfo(found);
  return ok;
}

bool Win32NameService::ReverseLookupIpv6(const Ipv6Address& address, std::string* name) {
  if (!started_ || name == nullptr) return false;
  sockaddr_in6 socketAddress{};
  socketAddress.sin6_family = AF_INET6;
  std::memcpy(&socketAddress.sin6_addr, address.bytes, sizeof address.bytes);
  char host[NI_MAXHOST];
  // A name, never the address's own text.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                    sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return false;
  name->assign(host);
  return !name->empty();
}

int Win32NameService::GetHostName(char* name, int nameLength) {
  if (!started_ || name == nullptr || nameLength <= 0) return -1;
  // A name longer than the buffer fails with WSAEFAULT; one that fits comes
  // terminated, but a terminator is not taken on trust.
  if (::gethostname(name, nameLength) != 0) return -1;
  if (std::memchr(name, '\0', static_cast<size_t>(nameLength)) == nullptr) return -1;
  return 0;
}

}  // namespace lumisto::platform
