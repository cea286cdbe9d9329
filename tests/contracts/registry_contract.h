// What every platform::Registry promises a reader, as a typed test suite.
// An implementation's tests instantiate it with a harness:
//
//   struct Harness {
//     platform::Registry& registry();
//     // Makes the agent's key hold exactly these text values.
//     void SetValues(const std::map<std::string, std::string>& values);
//     // Makes the agent's key missing.
//     void RemoveKey();
//   };
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace lumisto::testing {

inline constexpr const char* kContractRegistryKey = "SOFTWARE\\KORVANE\\KORVANE Lumisto\\";

template <typename Harness>
class RegistryContract : public ::testing::Test {
 protected:
  std::unique_ptr<platform::RegistryKey> Open(long* result) {
    std::unique_ptr<platform::RegistryKey> key;
    *result = harness_.registry().OpenKey(kContractRegistryKey, platform::kKeyRead, &key);
    return key;
  }
  Harness harness_;
};

TYPED_TEST_SUITE_P(RegistryContract);

TYPED_TEST_P(RegistryContract, TextValueSizeThenData) {
  this->harness_.SetValues({{"InstallDir", "/srv/lumisto"}, {"AgentPort", "10240"}});
  long result = -1;
  auto key = this->Open(&result);
  ASSERT_EQ(result, platform::kRegSuccess);
  platform::Registry& registry = this->harness_.registry();
  uint32_t size = 0;
  ASSERT_EQ(registry.QueryValue(*key, "InstallDir", nullptr, &size), platform::kRegSuccess);
  EXPECT_EQ(size, 13u);  // the text and its NUL
  std::vector<uint8_t> data(size);
  ASSERT_EQ(registry.QueryValue(*key, "InstallDir", data.data(), &size), platform::kRegSuccess);
  EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), "/srv/lumisto");
  // Names are found without regard to letter case.
  EXPECT_EQ(registry.QueryValue(*key, "agentport", nullptr, &size), platform::kRegSuccess);
}

TYPED_TEST_P(RegistryContract, SmallBufferAsksForMore) {
  this->harness_.SetValues({{"PayloadKey", "a-long-enough-key"}});
  long result = -1;
  auto key = this->Open(&result);
  ASSERT_EQ(result, platform::kRegSuccess);
  uint8_t small[4];
  uint32_t size = sizeof small;
  EXPECT_EQ(this->harness_.registry().QueryValue(*key, "PayloadKey", small, &size),
            platform::kRegMoreData);
  EXPECT_EQ(size, 18u);
}

TYPED_TEST_P(RegistryContract, MissingValueAndMissingKey) {
  this->harness_.SetValues({{"InstallDir", "/x"}});
  long result = -1;
  auto key = this->Open(&result);
  ASSERT_EQ(result, platform::kRegSuccess);
  uint32_t size = 0;
  EXPECT_EQ(this->harness_.registry().QueryValue(*key, "AgentPort", nullptr, &size),
            platform::kRegFileNotFound);
  key.reset();
  this->harness_.RemoveKey();
  this->Open(&result);
  EXPECT_NE(result, platform::kRegSuccess);
}

// Texts are the agent's UTF-8 on every system, whatever the registry keeps.
TYPED_TEST_P(RegistryContract, TextsAreUtf8) {
  const std::string folder = "C:\\Soci\xC3\xA9t\xC3\xA9\\\xE5\xB1\xB1\xE7\x94\xB0";
  this->harness_.SetValues({{"InstallDir", folder}});
  long result = -1;
  auto key = this->Open(&result);
  ASSERT_EQ(result, platform::kRegSuccess);
  uint32_t size = 0;
  ASSERT_EQ(this->harness_.registry().QueryValue(*key, "InstallDir", nullptr, &size),
            platform::kRegSuccess);
  std::vector<uint8_t> data(size);
  ASSERT_EQ(this->harness_.registry().QueryValue(*key, "InstallDir", data.data(), &size),
            platform::kRegSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), size), folder + '\0');
}

REGISTER_TYPED_TEST_SUITE_P(RegistryContract, TextValueSizeThenData, SmallBufferAsksForMore,
                            MissingValueAndMissingKey, TextsAreUtf8);

}  // namespace lumisto::testing
