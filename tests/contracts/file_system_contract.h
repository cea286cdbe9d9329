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

// The stamp a read reports is the version it read: the path's stamp while
// the file stays, and no longer once another file has taken its place.
TYPED_TEST_P(FileSystemContract, ReadReportsTheStampOfWhatItRead) {
  platform::FileSystem& files = this->harness_.files();
  const std::string path = this->harness_.Path("read-stamped");
  std::vector<uint8_t> content;
  platform::FileStamp read;
  read.exists = true;
  EXPECT_EQ(files.ReadFile(path, &content, nullptr, &read), platform::FileReadResult::kCannotOpen);
  EXPECT_FALSE(read.exists);

  ASSERT_TRUE(this->Replace(path, "one"));
  ASSERT_EQ(files.ReadFile(path, &content, nullptr, &read), platform::FileReadResult::kOk);
  EXPECT_TRUE(read.exists);
  EXPECT_EQ(read.size, 3u);
  EXPECT_EQ(read, files.Stamp(path));

  ASSERT_TRUE(this->Replace(path, "two"));
  EXPECT_NE(read, files.Stamp(path));
  platform::FileStamp again;
  ASSERT_EQ(files.ReadFile(path, &content, nullptr, &again), platform::FileReadResult::kOk);
  EXPECT_EQ(content, this->Bytes("two"));
  EXPECT_EQ(again, files.Stamp(path));
  EXPECT_NE(again, read);
}

REGISTER_TYPED_TEST_SUITE_P(FileSystemContract, ReplacedFileReadsBackWhole,
                            MissingFileCannotBeOpenedAndSaysWhy, StampTellsVersionsApart,
                            ReadReportsTheStampOfWhatItRead);

}  // namespace lumisto::testing
