// Telling the service manager how the service stands, in the manager's own
// words ("READY=1", "STOPPING=1", "STATUS=...", one assignment a line).
// Under systemd (Type=notify) through sd_notify; where the build has no
// such manager, nobody listens and nothing is sent.
#pragma once

namespace lumisto::platform {

// Whether a service manager waits for reports from this process.
bool ServiceManagerListens();
// Sends one report; false when it could not be delivered.
bool NotifyServiceManager(const char* message);

}  // namespace lumisto::platform
