// What every platform::FileSystem promises, as a typed test suite. An
// implementation's tests instantiate it with a harness:
//
//   struct Harness {
//     platform::FileSystem& files();
//     std::string Path(const std::string& name);  // a file name in a scratch folder
//   };
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace lumisto::testing {

template <typename Harness>
class FileSystemContract : public ::testing::Test {
 protected:
  std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  bool Replace(const std::string& path, const std::string& text) {
    return harness_.files().ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()),
                                        text.size());
  }
  Harness harness_;
};

TYPED_TEST_SUITE_P(FileSystemContract);

TYPED_TEST_P(FileSystemContract, ReplacedFileReadsBackWhole) {
  platform::FileSystem& files = this->harness_.files();
  const std::string path = this->harness_.Path("data.bin");
  std::string big(200000, 'x');
  big[0] = '\0';
  for (const std::string& text : {std::string("first"), big, std::string()}) {
    ASSERT_TRUE(this->Replace(path, text));
    std::vector<uint8_t> content{'?'};
    ASSERT_EQ(files.ReadFile(path, &content), platform::FileReadResult::kOk);
    EXPECT_EQ(content, this->Bytes(text));
  }
}

TYPED_TEST_P(FileSystemContract, MissingFileCannotBeOpenedAndSaysWhy) {
  std::vector<uint8_t> content{'?'};
  std::string reason;
  EXPECT_EQ(this->harness_.files().ReadFile(this->harness_.Path("absent"), &content, &reason),
            platform::FileReadResult::kCannotOpen);
  EXPECT_TRUE(content.empty());
  EXPECT_FALSE(reason.empty());
}

TYPED_TEST_P(FileSystemContract, StampTellsVersionsApart) {
  platform::FileSystem& files = this->harness_.files();
  const std::string path = this->harness_.Path("stamped");
  EXPECT_FALSE(files.Stamp(path).exists);
  ASSERT_TRUE(this->Replace(path, "one"));
  platform::FileStamp first = files.Stamp(path);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(files.Stamp(path), first);
  // A replacement is another file, even of the same size and second.
  ASSERT_TRUE(this->Replace(path, "two"));
  EXPECT_NE(files.Stamp(path), first);
}

REGISTER_TYPED_TEST_SUITE_P(FileSystemContract, ReplacedFileReadsBackWhole,
                            MissingFileCannotBeOpenedAndSaysWhy, StampTellsVersionsApart);

}  // namespace lumisto::testing
