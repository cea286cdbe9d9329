#include "platform/win32/name_service.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "platform/win32/wide_text.h"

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
  // An empty name is no computer's: the resolver here would answer it with
  // this machine's own addresses.
  if (!started_ || name == nullptr || name[0] == '\0' || address == nullptr) return false;
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  // One entry per address, not one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  // The wide call: a computer name beyond ASCII reaches the resolver as the
  // name it is, not as the code page's guess at it.
  if (::GetAddrInfoW(Utf8ToWide(name).c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return false;
  bool ok = false;
  for (ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      ok = true;
      break;
    }
  }
  ::FreeAddrInfoW(found);
  return ok;
}

bool Win32NameService::ReverseLookupIpv6(const Ipv6Address& address, std::string* name) {
  if (!started_ || name == nullptr) return false;
  sockaddr_in6 socketAddress{};
  socketAddress.sin6_family = AF_INET6;
  std::memcpy(&socketAddress.sin6_addr, address.bytes, sizeof address.bytes);
  wchar_t host[NI_MAXHOST];
  // A name, never the address's own text.
  if (::GetNameInfoW(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                     NI_MAXHOST, nullptr, 0, NI_NAMEREQD) != 0)
    return false;
  std::string found = WideToUtf8(host);
  if (found.empty()) return false;
  *name = std::move(found);
  return true;
}

int Win32NameService::GetHostName(char* name, int nameLength) {
  if (!started_ || name == nullptr || nameLength <= 0) return -1;
  // The wide call, so that a name beyond ASCII comes in UTF-8; a terminator
  // is not taken on trust.
  wchar_t wide[256];
  if (::GetHostNameW(wide, static_cast<int>(sizeof wide / sizeof wide[0])) != 0) return -1;
  if (std::wmemchr(wide, L'\0', sizeof wide / sizeof wide[0]) == nullptr) return -1;
  const std::string host = WideToUtf8(wide);
  if (host.empty() || host.size() >= static_cast<size_t>(nameLength)) return -1;
  std::memcpy(name, host.c_str(), host.size() + 1);
  return 0;
}

}  // namespace lumisto::platform
