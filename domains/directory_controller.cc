// The directory queries of one controller: its users, its groups, and the
// groups of one user.
//
// Domain text, the answer of one controller (bytes):
//
//   <domainName> ( "+" <name> )* NUL
//
// the controller's domain name as the list holds it, then each entry in the
// order the controller returned it, names in UTF-8 as the network gave them
// and nothing escaped (a name holding "+" reads as two). A controller without
// entries answers its domain name alone.
#include <string>
#include <vector>

#include "base/event_sink.h"
#include "base/format.h"
#include "domains/domain_controller.h"

namespace lumisto {

namespace {

using platform::NetStatus;

// The texts of one kind of display information query.
struct DisplayQuery {
  platform::DisplayKind kind;
  const char* restored;      // controller name
  const char* accessDenied;  // domain name, controller name
  const char* invalidLevel;  // domain name, controller name
  const char* otherError;    // domain name, controller name, result
};

constexpr DisplayQuery kUsersQuery = {
    .kind = platform::DisplayKind::kUsers,
    .restored = "CDomainController::GetUsers Connection to Controller %s restored",
    .accessDenied =
        "CDomainController::GetUsers %s\\%s NetQueryDisplayInformation "
        "ERROR_ACCESS_DENIED while trying to get users",
    .invalidLevel =
        "CDomainController::GetUsers %s\\%s NetQueryDisplayInformation "
        "ERROR_INVALID_LEVEL while trying to get users",
    .otherError =
        "CDomainController::GetUsers %s\\%s NetQueryDisplayInformation system error "
        "%d while trying to get users",
};

constexpr DisplayQuery kGroupsQuery = {
    .kind = platform::DisplayKind::kGroups,
    .restored = "CDomainController::GetGroups Connection to Controller %s restored",
    .accessDenied =
        "CDomainController::GetGroups %s\\%s NetQueryDisplayInformation "
        "ERROR_ACCESS_DENIED while trying to get groups",
    .invalidLevel =
        "CDomainController::GetGroups %s\\%s NetQueryDisplayInformation "
        "ERROR_INVALID_LEVEL while trying to get groups",
    .otherError =
        "CDomainController::GetGroups %s\\%s NetQueryDisplayInformation system error "
        "%d while trying to get groups",
};

// Entries asked for in one display information call.
constexpr uint32_t kDisplayEntriesPerCall = 1000;
// Growth steps of a domain text: whole directories, or one user's groups.
constexpr size_t kDirectoryStep = 16384;
constexpr size_t kUserGroupsStep = 1024;

// The server name the directory calls take: two backslashes and the name.
std::string ServerName(const std::string& controllerName) {
  return FormatBounded(kMessageBufferSize, "\\\\%s", controllerName.c_str());
}

// Appends "+" and the entry's name (up to a NUL it may hold, as a text of
// the reply ends there) as one piece. A name that cannot be stored (memory)
// is passed over, so the text never holds a "+" without its name.
void AppendEntry(CByteBuffer* buffer, const std::string& name) {
  std::string piece = "+" + std::string(name.c_str());
  buffer->Append(piece.data(), piece.size());
}

// Ends the text with its NUL and hands it over; false (and nothing handed
// over) when the NUL cannot be stored.
bool HandOver(CByteBuffer* buffer, OwnedBytes* text, size_t* length) {
  if (!buffer->AppendByte(0)) return false;
  *text = buffer->Detach(length);
  return true;
}

// The users (level 1) or groups (level 3) of `controller`, read 1000 at a
// time, each call continuing after the last entry taken.
bool QueryDisplayInformation(CDomainController& controller, const DisplayQuery& query,
                             OwnedBytes* text, size_t* length) {
  const std::string& name = controller.Name();
  const std::string& domainName = controller.DomainName();
  if (name.empty() || domainName.empty()) return false;
  DomainServices& services = controller.Services();
  CByteBuffer buffer(kDirectoryStep);
  if (!buffer.Append(domainName.data(), domainName.size())) return false;
  const std::string server = ServerName(name);

  uint32_t index = 0;
  bool answered = false;
  std::vector<platform::DisplayEntry> entries;
  NetStatus result;
  bool more;
  do {
    result = services.net.NetQueryDisplayInformation(server, query.kind, index,
                                                     kDisplayEntriesPerCall, &entries);
    more = false;
    if (result == platform::kNerrSuccess || result == platform::kErrorMoreData) {
      if (controller.MarkConnectionRestored())
        services.events.LogEvent(kEventInformation,
                                 FormatBounded(kMessageBufferSize, query.restored, name.c_str()));
      const uint32_t from = index;
      for (const platform::DisplayEntry& entry : entries) {
        AppendEntry(&buffer, entry.name);
        index = entry.nextIndex;
      }
      answered = true;
      // A continuation that would start where this call started (no entry,
      // or an index that did not move) would ask the same thing for ever.
      more = result == platform::kErrorMoreData && !entries.empty() && index != from;
    } else if (controller.MarkConnectionLost()) {
      const char* format = result == platform::kErrorAccessDenied   ? query.accessDenied
                           : result == platform::kErrorInvalidLevel ? query.invalidLevel
                                                                    : query.otherError;
      services.events.LogEvent(
          kEventWarning, FormatBounded(kMessageBufferSize, format, domainName.c_str(), name.c_str(),
                                       static_cast<int>(result)));
    }
  } while (more);

  // A continuation that failed leaves the entries received before it.
  return answered && HandOver(&buffer, text, length);
}

}  // namespace

bool CDomainController::GetUsers(OwnedBytes* text, size_t* length) {
  return QueryDisplayInformation(*this, kUsersQuery, text, length);
}

bool CDomainController::GetGroups(OwnedBytes* text, size_t* length) {
  return QueryDisplayInformation(*this, kGroupsQuery, text, length);
}

bool CDomainController::GetUserGroup(const char* userName, OwnedBytes* text, size_t* length) {
  if (name_.empty() || domainName_.empty() || userName == nullptr) return false;
  CByteBuffer buffer(kUserGroupsStep);
  if (!buffer.Append(domainName_.data(), domainName_.size())) return false;
  // One call: the answer has no resume position, so a split answer (234)
  // is taken as it came, its first part only, and never asked again.
  std::vector<std::string> groups;
  NetStatus result = services_.net.NetUserGetGroups(ServerName(name_), userName, &groups);
  bool answered = false;
  if (result == platform::kNerrSuccess || result == platform::kErrorMoreData) {
    if (MarkConnectionRestored())
      services_.events.LogEvent(
          kEventInformation,
          FormatBounded(kMessageBufferSize,
                        "CDomainController::GetUserGroups Connection to Controller %s restored",
                        name_.c_str()));
    for (const std::string& group : groups) AppendEntry(&buffer, group);
    answered = true;
  } else if (result == platform::kNerrUserNotFound) {
    // Not a fault of the controller: the user belongs elsewhere.
  } else if (MarkConnectionLost()) {
    std::string message;
    if (result == platform::kErrorAccessDenied) {
      message = FormatBounded(kMessageBufferSize,
                              "CDomainController::GetUserGroup %s\\%s NetUserGetGroups "
                              "ERROR_ACCESS_DENIED while trying to get groups for %s",
                              domainName_.c_str(), name_.c_str(), userName);
    } else if (result == platform::kNerrInvalidComputer) {
      message = FormatBounded(kMessageBufferSize,
                              "CDomainController::GetUserGroup %s\\%s NetUserGetGroups "
                              "NERR_InvalidComputer while trying to get groups for %s",
                              domainName_.c_str(), name_.c_str(), userName);
    } else {
      message =
          FormatBounded(kMessageBufferSize,
                        "CDomainController::GetUserGroup %s\\%s NetUserGetGroups undefined "
                        "error %d while trying to get groups for %s",
                        domainName_.c_str(), name_.c_str(), static_cast<int>(result), userName);
    }
    services_.events.LogEvent(kEventWarning, message);
  }
  return answered && HandOver(&buffer, text, length);
}

}  // namespace lumisto
