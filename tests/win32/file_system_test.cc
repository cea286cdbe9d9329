// Whole-file reads and crash-safe replacement on Windows.
#include "platform/win32/file_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

using platform::FileReadResult;

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Typed over the implementation, as the contracts of tests/contracts/ are,
// so that what holds for every FileSystem can join them.
template <typename Implementation>
class Win32FileSystemTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& path) {
    std::vector<uint8_t> content;
    EXPECT_EQ(files_.ReadFile(path, &content), FileReadResult::kOk) << path;
    return std::string(content.begin(), content.end());
  }
  bool Replace(const std::string& path, const std::string& content) {
    return files_.ReplaceFile(path, reinterpret_cast<const uint8_t*>(content.data()),
                              content.size());
  }

  Implementation files_;
  testing::TempDir dir_;
};
using FileSystemImplementations = ::testing::Types<platform::Win32FileSystem>;
TYPED_TEST_SUITE(Win32FileSystemTest, FileSystemImplementations);

TYPED_TEST(Win32FileSystemTest, ReadsEveryByteAsItIs) {
  // Line ends, NULs and a Ctrl-Z: a text-mode read would change or stop at
  // each of them.
  std::string bytes(
      "a\r\nb\nc\0d\x1a"
      "e\xff",
      11);
  EXPECT_EQ(this->Read(this->dir_.Write("data", bytes)), bytes);
  EXPECT_EQ(this->Read(this->dir_.Write("empty", "")), "");
}

TYPED_TEST(Win32FileSystemTest, WhatCannotBeOpenedLeavesTheContentEmpty) {
  for (const std::string& path : {this->dir_.PathOf("missing"), this->dir_.path()}) {
    std::vector<uint8_t> content = Bytes("stale");
    EXPECT_EQ(this->files_.ReadFile(path, &content), FileReadResult::kCannotOpen) << path;
    EXPECT_TRUE(content.empty());
  }
}

TYPED_TEST(Win32FileSystemTest, ReplacementCreatesOrReplacesTheWholeFile) {
  std::string path = this->dir_.PathOf("mapping.dat");
  ASSERT_TRUE(this->Replace(path, std::string(5000, 'x')));
  EXPECT_EQ(this->Read(path), std::string(5000, 'x'));
  // Shorter than before: nothing of the old content may remain.
  ASSERT_TRUE(this->Replace(path, std::string("new\0content", 11)));
  EXPECT_EQ(this->Read(path), std::string("new\0content", 11));
  ASSERT_TRUE(this->Replace(path, ""));
  EXPECT_EQ(this->Read(path), "");
  EXPECT_FALSE(std::filesystem::exists(platform::TemporaryPathFor(path)));
}

TYPED_TEST(Win32FileSystemTest, FailedReplacementLeavesNothingBehind) {
  std::string path = this->dir_.PathOf("no-such-folder/mapping.dat");
  EXPECT_FALSE(this->Replace(path, "content"));
  EXPECT_FALSE(std::filesystem::exists(this->dir_.PathOf("no-such-folder")));
}

TYPED_TEST(Win32FileSystemTest, WhyAFileCannotBeReadIsTold) {
  std::vector<uint8_t> content;
  std::string reason;
  EXPECT_EQ(this->files_.ReadFile(this->dir_.PathOf("missing"), &content, &reason),
            FileReadResult::kCannotOpen);
  EXPECT_FALSE(reason.empty());
  // The system's words, fit for the middle of a one-line message.
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
}

// A stamp tells versions of a file apart without reading it: another size,
// another write, or another file under the same name (a replacement) each
// give another stamp; reading or stamping again gives the same one.
TYPED_TEST(Win32FileSystemTest, StampChangesWithEveryNewVersion) {
  std::string path = this->dir_.PathOf("network.json");
  EXPECT_FALSE(this->files_.Stamp(path).exists);

  ASSERT_TRUE(this->Replace(path, "first"));
  platform::FileStamp first = this->files_.Stamp(path);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 5u);
  this->Read(path);
  EXPECT_EQ(this->files_.Stamp(path), first);

  // Same size, new content, as fast as it can come: a replacement is
  // another file, whatever the clock's resolution.
  ASSERT_TRUE(this->Replace(path, "other"));
  platform::FileStamp replaced = this->files_.Stamp(path);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(replaced.size, 5u);

  std::string grown = this->dir_.Write("network.json", "grown longer");
  EXPECT_EQ(grown, path);
  EXPECT_NE(this->files_.Stamp(path), replaced);
  EXPECT_EQ(this->files_.Stamp(path).size, 12u);
}

TYPED_TEST(Win32FileSystemTest, StampModificationTimeIsSince1970) {
  std::string path = this->dir_.Write("dated", "x");
  platform::FileStamp stamp = this->files_.Stamp(path);
  ASSERT_TRUE(stamp.exists);
  // Within a day of now: an epoch of 1601 would be 369 years off, 100 ns
  // ticks taken for nanoseconds a hundredfold.
  int64_t nowNs = static_cast<int64_t>(std::time(nullptr)) * 1'000'000'000;
  EXPECT_LT(std::llabs(stamp.modifiedNs - nowNs), 86'400ll * 1'000'000'000);
}

// A file held open by a program that shares it with nobody cannot be
// replaced: the replacement fails, the old content stays whole and the
// temporary file is gone.
TEST(Win32FileSystem, FileHeldOpenWithoutSharingIsNotReplaced) {
  testing::TempDir dir;
  std::string path = dir.Write("mapping.dat", "old content");
  platform::Win32FileSystem files;
  HANDLE held = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string data = "new content";
  EXPECT_FALSE(files.ReplaceFile(path, reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  EXPECT_FALSE(std::filesystem::exists(platform::TemporaryPathFor(path)));
  ::CloseHandle(held);
  std::vector<uint8_t> content;
  ASSERT_EQ(files.ReadFile(path, &content), FileReadResult::kOk);
  EXPECT_EQ(std::string(content.begin(), content.end()), "old content");
}

}  // namespace
}  // namespace lumisto
