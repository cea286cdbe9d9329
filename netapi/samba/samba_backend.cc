#include "netapi/samba/samba_backend.h"

#include <string>

#include "base/format.h"
#include "netapi/no_network.h"
#include "netapi/samba/bridge_path.h"
#include "netapi/samba/samba_net_api.h"
#include "platform/private_file.h"
#include "platform/process_memory.h"

namespace lumisto::netapi {

namespace {

constexpr int32_t kDefaultTimeoutSeconds = 30;
constexpr int32_t kMaxTimeoutSeconds = 600;
constexpr int kHostNameBuffer = 256;

// The bridge of this installation (netapi/samba/bridge_path.h).
std::string DefaultBridge(platform::FileSystem& files) {
  char path[platform::kMaxPathSize];
  std::string program = platform::ReadProgramPath(path, sizeof path) ? path : "";
  return DefaultBridgePath(program, InstalledBridgeLayout(), files);
}

// The domain of "DOMAIN\user" or "user@domain"; "" when it names none.
std::string DomainOf(const std::string& account) {
  size_t slash = account.find('\\');
  if (slash != std::string::npos) return slash > 0 ? account.substr(0, slash) : "";
  size_t at = account.rfind('@');
  return at != std::string::npos ? account.substr(at + 1) : "";
}

// A network in which nothing answers.
std::unique_ptr<platform::NetApi> NoNetwork() { return std::make_unique<NoNetApi>(); }

}  // namespace

std::unique_ptr<platform::NetApi> MakeSambaNetApi(const NetworkSettings& network,
                                                  const BackendServices& services) {
  EventSink& events = services.events;
  // A fresh installation names no backend and no account: not a fault, so
  // it is said once, as information.
  if (network.backend.empty() && network.user.empty() && network.passwordFile.empty() &&
      !network.kerberos) {
    events.LogEvent(kEventInformation,
                    "No network backend configured (NetworkBackend and NetworkUser not set): no "
                    "domain controller is asked");
    return NoNetwork();
  }
  if (services.launcher == nullptr || services.threads == nullptr) {
    events.LogEvent(kEventError,
                    "Network backend samba cannot start programs here: no controller can be "
                    "asked");
    return NoNetwork();
  }
  SambaSettings settings;
  const std::string& user = network.user;
  settings.accountDomain = DomainOf(user);
  if (settings.accountDomain.empty()) {
    events.LogEvent(kEventError,
                    FormatBounded(kMessageBufferSize,
                                  "NetworkUser %s does not name an account as DOMAIN\\user: no "
                                  "controller can be asked",
                                  user.empty() ? "(not set)" : user.c_str()));
    return NoNetwork();
  }
  if (!network.kerberos && network.passwordFile.empty()) {
    events.LogEvent(kEventError,
                    "NetworkPasswordFile is not set, nor NetworkKerberos to yes: no controller "
                    "can be asked");
    return NoNetwork();
  }
  if (!network.kerberos) {
    std::string reason;
    if (!platform::IsPrivateFile(network.passwordFile, &reason)) {
      events.LogEvent(kEventError,
                      FormatBounded(kMessageBufferSize,
                                    "NetworkPasswordFile %s refused: %s; only the agent's user may "
                                    "read it. No controller can be asked",
                                    network.passwordFile.c_str(), reason.c_str()));
      return NoNetwork();
    }
  }
  int32_t seconds = network.timeoutSeconds == 0 ? kDefaultTimeoutSeconds : network.timeoutSeconds;
  seconds = seconds < 1 ? 1 : seconds > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : seconds;

  settings.bridge.program = network.bridge.empty() ? DefaultBridge(services.files) : network.bridge;
  settings.bridge.timeoutMs = static_cast<uint32_t>(seconds) * 1000;
  settings.bridge.hello = {{"user", user}, {"kerberos", network.kerberos}};
  if (!network.kerberos) settings.bridge.hello["passwordFile"] = network.passwordFile;
  char host[kHostNameBuffer];
  if (services.names != nullptr && services.names->GetHostName(host, sizeof host) == 0)
    settings.localHostName = host;

  events.LogEvent(
      kEventInformation,
      FormatBounded(kMessageBufferSize, "Network backend samba: controllers are asked as %s (%s)",
                    user.c_str(), network.kerberos ? "Kerberos" : "password"));
  auto net = std::make_unique<SambaNetApi>(*services.launcher, *services.threads, events,
                                           std::move(settings));
  net->Start();
  return net;
}

}  // namespace lumisto::netapi
