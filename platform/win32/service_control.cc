#include "platform/win32/service_control.h"

#include <mutex>
#include <string>

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

// The process-wide slot the C trampolines read.
struct Slot {
  std::mutex mu;
  bool dispatching = false;         // guarded by mu
  ServiceMainFunction serviceMain;  // guarded by mu
  ServiceHandlerFunction handler;   // guarded by mu
};

Slot& TheSlot() {
  // Never destroyed: the platform may call the handler while the process
  // ends, after static destructors have begun.
  static Slot* slot = new Slot;
  return *slot;
}

// Runs on the thread the service control manager starts for the service.
void WINAPI ServiceMainTrampoline(DWORD argc, LPSTR* argv) {
  ServiceMainFunction serviceMain;
  {
    std::lock_guard<std::mutex> lock(TheSlot().mu);
    serviceMain = TheSlot().serviceMain;
  }
  if (serviceMain) serviceMain(static_cast<int>(argc), argv);
}

// Runs on the dispatcher's thread. The handler is copied out of the slot so
// that it runs without the lock: it may register another handler or report
// a status that waits for this thread.
DWORD WINAPI HandlerTrampoline(DWORD control, DWORD /*eventType*/, LPVOID /*eventData*/,
                               LPVOID /*context*/) {
  ServiceHandlerFunction handler;
  {
    std::lock_guard<std::mutex> lock(TheSlot().mu);
    handler = TheSlot().handler;
  }
  if (handler) handler(control);
  return NO_ERROR;
}

}  // namespace

bool Win32ServiceControl::StartServiceCtrlDispatcher(const char* name,
                                                     ServiceMainFunction serviceMain) {
  if (name == nullptr || !serviceMain) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Slot& slot = TheSlot();
  {
    std::lock_guard<std::mutex> lock(slot.mu);
    if (slot.dispatching) {
      ::SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return false;
    }
    slot.dispatching = true;
    slot.serviceMain = std::move(serviceMain);
  }
  // The table wants a writable name.
  std::string serviceName = name;
  SERVICE_TABLE_ENTRYA table[] = {{serviceName.data(), ServiceMainTrampoline}, {nullptr, nullptr}};
  bool dispatched = ::StartServiceCtrlDispatcherA(table) != FALSE;
  DWORD error = ::GetLastError();
  {
    std::lock_guard<std::mutex> lock(slot.mu);
    slot.dispatching = false;
    slot.serviceMain = nullptr;
    slot.handler = nullptr;
  }
  ::SetLastError(error);
  return dispatched;
}

ServiceStatusHandle Win32ServiceControl::RegisterServiceCtrlHandler(
    const char* name, ServiceHandlerFunction handler) {
  if (name == nullptr || !handler) return 0;
  Slot& slot = TheSlot();
  ServiceHandlerFunction previous;
  {
    // In place before the registration: a control may arrive as soon as it
    // is done.
    std::lock_guard<std::mutex> lock(slot.mu);
    previous = std::move(slot.handler);
    slot.handler = std::move(handler);
  }
  SERVICE_STATUS_HANDLE status = ::RegisterServiceCtrlHandlerExA(name, HandlerTrampoline, nullptr);
  if (status == nullptr) {
    DWORD error = ::GetLastError();
    std::lock_guard<std::mutex> lock(slot.mu);
    slot.handler = std::move(previous);
    ::SetLastError(error);
    return 0;
  }
  return reinterpret_cast<ServiceStatusHandle>(status);
}

bool Win32ServiceControl::SetServiceStatus(ServiceStatusHandle handle,
                                           const ServiceStatus& status) {
  if (handle == 0) return false;
  SERVICE_STATUS s{};
  s.dwServiceType = status.serviceType;
  s.dwCurrentState = status.currentState;
  s.dwControlsAccepted = status.controlsAccepted;
  s.dwWin32ExitCode = status.win32ExitCode;
  s.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
  s.dwCheckPoint = status.checkPoint;
  s.dwWaitHint = status.waitHint;
  return ::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &s) != FALSE;
}

}  // namespace lumisto::platform
