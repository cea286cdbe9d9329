#include "domains/session_poll.h"

#include "base/event_sink.h"
#include "base/format.h"
#include "platform/net_owners.h"
#include "platform/text_conversion.h"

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
void HandleSession(CDomainController& controller, const platform::SessionInfo502& entry,
                   CRecordSet* next) {
  if (entry.clientName == nullptr || entry.userName == nullptr || entry.clientName[0] == u'\0' ||
      entry.userName[0] == u'\0')
    return;
  DomainServices& services = controller.Services();
  const std::string user = platform::Utf16ToAnsi(entry.userName);
  const std::string client = platform::Utf16ToAnsi(entry.clientName);
  // Names ending in "$" are computer accounts, not people.
  if (services.config.GetDOLIgnore() && user.find('$') != std::string::npos) return;
  if (services.ignoreList.Contains(user.c_str(), client.c_str())) return;
  next->Insert({user.c_str(), client.c_str()});
  if (controller.SessionSnapshot().Find({user.c_str(), client.c_str()}) != -1) return;
  const std::string account = controller.DomainName() + "\\" + user;
  services.enqueue(account.c_str(), client.c_str());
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
  const std::u16string server = platform::AnsiToUtf16(name);
  CRecordSet next;
  uint32_t resume = 0;
  NetStatus result;
  do {
    platform::NetBuffer<platform::SessionInfo502> buffer(services.net);
    uint32_t read = 0, total = 0;
    result = services.net.NetSessionEnum(server.c_str(), nullptr, nullptr, 502, buffer.Out(),
                                         platform::kMaxPreferredLength, &read, &total, &resume);
    if (result == platform::kNerrSuccess || result == platform::kErrorMoreData) {
      if (controller.MarkConnectionRestored()) {
        services.events.LogEvent(
            kEventInformation,
            FormatBounded(kMessageBufferSize,
                          "ControllerSessionEnum: Connection to Controller %s restored",
                          name.c_str()));
      }
      if (buffer)
        for (uint32_t i = 0; i < read; ++i) HandleSession(controller, buffer[i], &next);
    } else if (controller.MarkConnectionLost()) {
      services.events.LogEvent(kEventWarning, SessionPollFailureMessage(result, name));
    }
  } while (result == platform::kErrorMoreData);
  controller.ReplaceSessionSnapshot(std::move(next));
  return true;
}

}  // namespace lumisto
