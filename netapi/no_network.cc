#include "netapi/no_network.h"

namespace lumisto::netapi {

using namespace platform;

NetStatus NoNetApi::NetSessionEnum(const std::string&, uint32_t*, std::vector<Session>* out) {
  out->clear();
  return kErrorBadNetpath;
}

NetStatus NoNetApi::NetServerEnum(uint32_t, const std::string&, uint32_t*,
                                  std::vector<Server>* out) {
  out->clear();
  return kErrorNoBrowserServersFound;
}

NetStatus NoNetApi::NetQueryDisplayInformation(const std::string&, DisplayKind, uint32_t, uint32_t,
                                               std::vector<DisplayEntry>* out) {
  out->clear();
  return kErrorBadNetpath;
}

NetStatus NoNetApi::NetUserGetGroups(const std::string&, const std::string&,
                                     std::vector<std::string>* groups) {
  groups->clear();
  return kErrorBadNetpath;
}

LsaStatus NoNetApi::LsaOpenPolicy(const std::string&, LsaHandle* policy) {
  *policy = 0;
  return kStatusRpcServerUnavailable;
}

LsaStatus NoNetApi::LsaEnumerateTrustedDomains(LsaHandle, uint32_t*,
                                               std::vector<std::string>* names) {
  names->clear();
  return kStatusInvalidHandle;
}

LsaStatus NoNetApi::LsaClose(LsaHandle) { return kStatusInvalidHandle; }

}  // namespace lumisto::netapi
