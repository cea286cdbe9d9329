#include "platform/posix/event_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <new>

#include "base/event_sink.h"
#include "platform/crash_file.h"

namespace lumisto::platform {

namespace {

// What a handle stands for: the source's name, kept for syslog's identity.
struct EventSource {
  std::string name;
};

const char* TypeWord(uint16_t type) {
  switch (type) {
    case kEventError:
      return "ERROR";
    case kEventWarning:
      return "WARNING";
    default:
      return "INFORMATION";
  }
}

int SyslogPriority(uint16_t type) {
  switch (type) {
    case kEventError:
      return LOG_ERR;
    case kEventWarning:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

}  // namespace

std::string FormatEventLine(int64_t utcSeconds, uint16_t type, const char* text) {
  char stamp[32] = "1970-01-01T00:00:00Z";
  time_t t = static_cast<time_t>(utcSeconds);
  struct tm tm {};
  if (::gmtime_r(&t, &tm) != nullptr) ::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);

  std::string line = stamp;
  line += '\t';
  line += TypeWord(type);
  line += '\t';
  for (const char* p = text ? text : ""; *p != '\0'; ++p) {
    switch (*p) {
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      default:
        line += *p;
    }
  }
  line += '\n';
  return line;
}

PosixEventLog::PosixEventLog(std::string logFilePath, bool useSyslog)
    : logFilePath_(std::move(logFilePath)), useSyslog_(useSyslog) {}

EventSourceHandle PosixEventLog::RegisterEventSource(const char* serverName,
                                                     const char* sourceName) {
  // Only the local machine has an event log here.
  if (serverName != nullptr || sourceName == nullptr) return 0;
  auto* source = new (std::nothrow) EventSource{sourceName};
  return reinterpret_cast<EventSourceHandle>(source);
}

bool PosixEventLog::ReportEvent(EventSourceHandle handle, uint16_t type, uint16_t /*category*/,
                                uint32_t /*eventId*/, const char* text) {
  auto* source = reinterpret_cast<EventSource*>(handle);
  if (source == nullptr) return false;
  if (text == nullptr) text = "";
  bool ok = true;
  MutexLock lock(&writeMu_);
  if (useSyslog_) {
    // openlog keeps a pointer to its identity: the source outlives the call.
    ::openlog(source->name.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(SyslogPriority(type), "%s", text);
    ::closelog();
  }
  if (!logFilePath_.empty()) {
    int fd = ::open(logFilePath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    std::string line = FormatEventLine(::time(nullptr), type, text);
    ok = WriteFully(fd, line.data(), line.size());
    ::close(fd);
  }
  return ok;
}

bool PosixEventLog::DeregisterEventSource(EventSourceHandle handle) {
  delete reinterpret_cast<EventSource*>(handle);
  return handle != 0;
}

}  // namespace lumisto::platform
