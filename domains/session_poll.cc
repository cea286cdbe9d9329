#include "domains/session_poll.h"

#include <string_view>
#include <vector>

#include "base/event_sink.h"
#include "base/format.h"

namespace lumisto {

namespace {

using platform::NetStatus;

// Results with a name of their own are "system errors"; the rest, unknown
// results included, read as "unable to connect".
struct KnownResult {
  NetStatus result;
  const char* name;
  bool systemError;
};
constexpr KnownResult kKnownResults[] = {
    {platform::kErrorAccessDenied, "ERROR_ACCESS_DENIED", true},
    {platform::kErrorNotEnoughMemory, "ERROR_NOT_ENOUGH_MEMORY", true},
    {platform::kErrorBadNetpath, "ERROR_BAD_NETPATH", false},
    {platform::kErrorInvalidParameter, "ERROR_INVALID_PARAMETER", true},
    {platform::kErrorInvalidLevel, "ERROR_INVALID_LEVEL", true},
    {platform::kNerrUserNotFound, "NERR_UserNotFound", true},
    {platform::kNerrClientNameNotFound, "NERR_ClientNameNotFound", true},
    {platform::kNerrInvalidComputer, "NERR_InvalidComputer", true},
};

// One session of a successful call: passed over, or put in the new snapshot
// and, when the previous poll did not see it, handed on.
void HandleSession(CDomainController& controller, const platform::Session& entry,
                   CRecordSet* next) {
  // The record set and the queue take NUL-terminated texts: a name is what
  // comes before a NUL it may hold.
  const std::string_view user = entry.user.c_str();
  const std::string_view client = entry.client.c_str();
  if (user.empty() || client.empty()) return;
  DomainServices& services = controller.Services();
  // Names ending in "$" are computer accounts, not people.
  if (services.config.GetDOLIgnore() && user.find('$') != std::string_view::npos) return;
  if (services.ignoreList.Contains(user.data(), client.data())) return;
  next->Insert({user.data(), client.data()});
  if (controller.SessionSnapshot().Find({user.data(), client.data()}) != -1) return;
  const std::string account = controller.DomainName() + "\\" + std::string(user);
  services.enqueue(account.c_str(), client.data());
}

}  // namespace

std::string SessionPollFailureMessage(NetStatus result, const std::string& controllerName) {
  const char* name = "undefined error";
  bool systemError = false;
  for (const auto& known : kKnownResults) {
    if (known.result == result) {
      name = known.name;
      systemError = known.systemError;
    }
  }
  const char* format =
      systemError
          ? "ControllerSessionEnum: system error has occurred: %d %s while trying to get "
            "sessions from %s"
          : "ControllerSessionEnum: Unable to connect to Controller. Error %d %s while trying to "
            "get sessions from %s";
  return FormatBounded(kMessageBufferSize, format, static_cast<int>(result), name,
                       controllerName.c_str());
}

bool ControllerSessionEnum(CDomainController& controller) {
  const std::string& name = controller.Name();
  if (name.empty()) return false;
  DomainServices& services = controller.Services();
  CRecordSet next;
  uint32_t resume = 0;
  std::vector<platform::Session> sessions;
  NetStatus result;
  do {
    result = services.net.NetSessionEnum(name, &resume, &sessions);
    if (result == platform::kNerrSuccess || result == platform::kErrorMoreData) {
      if (controller.MarkConnectionRestored()) {
        services.events.LogEvent(
            kEventInformation,
            FormatBounded(kMessageBufferSize,
                          "ControllerSessionEnum: Connection to Controller %s restored",
                          name.c_str()));
      }
      for (const platform::Session& session : sessions) HandleSession(controller, session, &next);
    } else if (controller.MarkConnectionLost()) {
      services.events.LogEvent(kEventWarning, SessionPollFailureMessage(result, name));
    }
  } while (result == platform::kErrorMoreData);
  controller.ReplaceSessionSnapshot(std::move(next));
  return true;
}

}  // namespace lumisto
