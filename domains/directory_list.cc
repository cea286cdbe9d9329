// The directory replies over the whole domain list.
//
// Reply of a users or groups request (bytes):
//
//   <domain text> ( "++" <domain text> )* NUL
//
// the domain texts (domains/directory_controller.cc) of the domains that
// answered, in list order, each without its NUL. Example: CORP with alice
// and bob, LAB not answering, TEST with carol gives
// "CORP+alice+bob++TEST+carol" and a NUL, 27 bytes.
#include <string>

#include "base/event_sink.h"
#include "base/format.h"
#include "domains/domains_list.h"

namespace lumisto {

namespace {

constexpr size_t kReplyStep = 16384;

}  // namespace

bool CDomainsList::GetData(DataKind kind, OwnedBytes* text, size_t* length) {
  RecursiveMutexLock lock(&mu_);
  const char* kindName = kind == DataKind::kUsers ? "users" : "groups";
  CByteBuffer reply(kReplyStep);
  bool first = true;
  bool any = false;
  for (const auto& domain : domains_) {
    OwnedBytes domainText;
    size_t domainLength = 0;
    bool answered = kind == DataKind::kUsers ? domain->GetUsers(&domainText, &domainLength)
                                             : domain->GetGroups(&domainText, &domainLength);
    if (!answered) {
      services_.events.LogEvent(
          kEventWarning,
          FormatBounded(kMessageBufferSize,
                        "CDomainsList::GetData Error trying to get %s from domain %s", kindName,
                        domain->Name().c_str()));
      continue;
    }
    if (!first && !reply.Append("++", 2)) {
      // Out of memory: the reply ends with the domains taken so far.
      services_.events.LogEvent(kEventWarning, "CDomainsList::GetData realloc 2 error");
      break;
    }
    // The domain text without its NUL.
    if (!reply.Append(domainText.get(), domainLength > 0 ? domainLength - 1 : 0)) {
      services_.events.LogEvent(kEventWarning, "CDomainsList::GetData realloc error");
      return false;
    }
    first = false;
    any = true;
  }
  if (!any || !reply.AppendByte(0)) return false;
  *text = reply.Detach(length);
  return true;
}

bool CDomainsList::GetUserGroups(const char* domainName, const char* userName, OwnedBytes* text,
                                 size_t* length) {
  RecursiveMutexLock lock(&mu_);
  if (domainName != nullptr) {
    CDomain* domain = FindDomain(domainName);
    return domain != nullptr && domain->GetUserGroups(userName, text, length);
  }
  // A domain whose controllers do not know the user fails quietly; the next
  // one is asked.
  for (const auto& domain : domains_)
    if (domain->GetUserGroups(userName, text, length)) return true;
  return false;
}

}  // namespace lumisto
