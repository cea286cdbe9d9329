#include "platform/posix/name_service.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisto::platform {
namespace {

TEST(PosixNameService, HostNameIsTheMachines) {
  PosixNameService names;
  char name[128];
  ASSERT_EQ(names.GetHostName(name, sizeof name), 0);
  EXPECT_GT(std::string(name).size(), 0u);
  EXPECT_EQ(names.GetHostName(name, 1), -1);
}

}  // namespace
}  // namespace lumisto::platform
