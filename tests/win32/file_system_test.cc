// Whole-file reads and crash-safe replacement on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/file_system_win32.h"
#include "platform/win32/windows_api.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

using platform::FileReadResult;

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Written as a contract of FileSystem, run here on the Windows
// implementation.
template <typename Implementation>
class FileSystemContract : public ::testing::Test {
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
TYPED_TEST_SUITE(FileSystemContract, FileSystemImplementations);

TYPED_TEST(FileSystemContract, ReadsEveryByteAsItIs) {
  // Line ends, NULs and a Ctrl-Z: a text-mode read would change or stop at
  // each of them.
  std::string bytes(
      "a\r\nb\nc\0d\x1a"
      "e\xff",
      11);
  EXPECT_EQ(this->Read(this->dir_.Write("data", bytes)), bytes);
  EXPECT_EQ(this->Read(this->dir_.Write("empty", "")), "");
}

TYPED_TEST(FileSystemContract, WhatCannotBeOpenedLeavesTheContentEmpty) {
  for (const std::string& path : {this->dir_.PathOf("missing"), this->dir_.path()}) {
    std::vector<uint8_t> content = Bytes("stale");
    EXPECT_EQ(this->files_.ReadFile(path, &content), FileReadResult::kCannotOpen) << path;
    EXPECT_TRUE(content.empty());
  }
}

TYPED_TEST(FileSystemContract, ReplacementCreatesOrReplacesTheWholeFile) {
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

TYPED_TEST(FileSystemContract, FailedReplacementLeavesNothingBehind) {
  std::string path = this->dir_.PathOf("no-such-folder/mapping.dat");
  EXPECT_FALSE(this->Replace(path, "content"));
  EXPECT_FALSE(std::filesystem::exists(this->dir_.PathOf("no-such-folder")));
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
