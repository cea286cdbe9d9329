#include "service/data_folder.h"

#include <cstdint>
#include <vector>

#include "base/format.h"
#include "platform/path.h"

namespace lumisto {

namespace {

// Prepares one folder; false when it must not be used.
bool PrepareFolder(platform::FileSystem& files, EventSink& events, const std::string& path) {
  std::string reason;
  switch (files.PrepareOwnFolder(path, &reason)) {
    case platform::OwnFolderResult::kReady:
      return true;
    case platform::OwnFolderResult::kNotLimited:
      events.LogEvent(kEventWarning,
                      FormatBounded(kMessageBufferSize,
                                    "Unable to limit the folder %s to the service's account and "
                                    "administrators: %s",
                                    path.c_str(), reason.c_str()));
      return true;
    case platform::OwnFolderResult::kCannotCreate:
      events.LogEvent(kEventError,
                      FormatBounded(kMessageBufferSize, "Unable to create the folder %s: %s",
                                    path.c_str(), reason.c_str()));
      return true;
    case platform::OwnFolderResult::kForeignOwner:
      events.LogEvent(kEventError,
                      FormatBounded(kMessageBufferSize, "The folder %s is not used: %s",
                                    path.c_str(), reason.c_str()));
      return false;
  }
  return true;
}

void CopyTemplate(platform::FileSystem& files, EventSink& events, const std::string& from,
                  const std::string& to) {
  if (files.Stamp(to).exists) return;
  std::vector<uint8_t> content;
  std::string reason;
  if (files.ReadFile(from, &content, &reason) != platform::FileReadResult::kOk) {
    events.LogEvent(kEventWarning,
                    FormatBounded(kMessageBufferSize, "Unable to copy the template %s to %s: %s",
                                  from.c_str(), to.c_str(), reason.c_str()));
    return;
  }
  if (!files.ReplaceFile(to, content.data(), content.size())) {
    events.LogEvent(kEventWarning,
                    FormatBounded(kMessageBufferSize, "Unable to copy the template %s to %s: %s",
                                  from.c_str(), to.c_str(), "not written"));
    return;
  }
  events.LogEvent(
      kEventInformation,
      FormatBounded(kMessageBufferSize, "Copied the template %s to %s", from.c_str(), to.c_str()));
}

}  // namespace

bool PrepareDataFolder(platform::FileSystem& files, EventSink& events,
                       const std::string& installDir, const std::string& templateDir) {
  const char separator = platform::kPathSeparator;
  const std::string etc = installDir + separator + "etc";
  if (!PrepareFolder(files, events, installDir) || !PrepareFolder(files, events, etc)) return false;
  if (templateDir.empty()) return true;
  for (const char* name : kEtcTemplates)
    CopyTemplate(files, events, templateDir + separator + name, etc + separator + name);
  return true;
}

}  // namespace lumisto
