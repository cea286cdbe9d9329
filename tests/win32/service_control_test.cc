// The service control calls outside a running service. The service's whole
// life under the service control manager (dispatcher, handler, status
// reports, the stop control, the console case) is the ctest test
// agent_service, which runs Lumisto.exe on this class.
#include "platform/win32/service_control.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumisto
