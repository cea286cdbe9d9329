#include "platform/win32/thread.h"

#include <memory>
#include <new>

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

// What a new thread runs; owned by the thread once CreateThread succeeds.
struct ThreadStart {
  std::function<void()> hook;
  std::function<void()> body;
};

DWORD WINAPI RunThread(void* parameter) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
  if (start->hook) start->hook();
  start->body();
  return 0;
}

}  // namespace

bool Win32ThreadStarter::Start(std::function<void()> body) {
  ThreadStart* start;
  try {
    start = new ThreadStart{onThreadStart_, std::move(body)};
  } catch (const std::bad_alloc&) {
    return false;
  }
  HANDLE thread = ::CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  ::CloseHandle(thread);
  return true;
}

}  // namespace lumisto::platform
