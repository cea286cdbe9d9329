// The service control calls outside a running service. The service's whole
// life under the service control manager (dispatcher, handler, status
// reports, the stop control, the console case) is the ctest test
// agent_service, which runs Lumisto.exe on this class.
#include "platform/win32/service_control.h"

#include <gtest/gtest.h>

#include "platform/win32/windows_api.h"

namespace lumisto {
namespace {

TEST(Win32ServiceControl, NothingRegistersOutsideARunningService) {
  platform::Win32ServiceControl control;
  bool called = false;
  auto handler = [&](uint32_t) { called = true; };
  EXPECT_EQ(control.RegisterServiceCtrlHandler("KORVANE Lumisto", handler), 0u);
  EXPECT_EQ(control.RegisterServiceCtrlHandler(nullptr, handler), 0u);
  EXPECT_EQ(control.RegisterServiceCtrlHandler("KORVANE Lumisto", nullptr), 0u);
  platform::ServiceStatus status;
  status.serviceType = platform::kServiceWin32OwnProcess;
  status.currentState = platform::kServiceRunning;
  EXPECT_FALSE(control.SetServiceStatus(0, status));
  EXPECT_FALSE(called);
}

// A test program is started from a console, as an administrator who runs
// Lumisto.exe by hand: the dispatcher fails, and says why.
TEST(Win32ServiceControl, DispatcherStartedFromAConsoleSaysSo) {
  platform::Win32ServiceControl control;
  bool ran = false;
  EXPECT_FALSE(
      control.StartServiceCtrlDispatcher("KORVANE Lumisto", [&](int, char**) { ran = true; }));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_TRUE(control.NotStartedByServiceManager());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lumisto
