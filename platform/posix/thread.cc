#include "platform/posix/thread.h"

#include <system_error>
#include <thread>

namespace lumisto::platform {

bool PosixThreadStarter::Start(std::function<void()> body) {
  try {
    std::thread t([hook = onThreadStart_, body = std::move(body)] {
      if (hook) hook();
      body();
    });
    t.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace lumisto::platform
