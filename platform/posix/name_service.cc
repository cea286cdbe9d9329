#include "platform/posix/name_service.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace lumisto::platform {

bool PosixNameService::ResolveIpv4(const char* name, uint32_t* address) {
  // An empty name is no computer's, whatever the resolver's search list
  // would make of it.
  if (name == nullptr || name[0] == '\0') return false;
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

bool PosixNameService::ReverseLookupIpv6(const Ipv6Address& address, std::string* name) {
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

int PosixNameService::GetHostName(char* name, int nameLength) {
  if (name == nullptr || nameLength <= 0) return -1;
  if (::gethostname(name, static_cast<size_t>(nameLength)) != 0) return -1;
  // gethostname may fill the buffer without a terminator when the name is
  // exactly as long as the buffer.
  if (std::memchr(name, '\0', static_cast<size_t>(nameLength)) == nullptr) return -1;
  return 0;
}

}  // namespace lumisto::platform
