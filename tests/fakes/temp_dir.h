// A scratch directory for tests that read or write real files: unique to the
// test and the process (ctest runs tests in parallel), removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/path.h"

namespace lumisto::testing {

class TempDir {
 public:
  // `label` tells apart several directories of one test.
  explicit TempDir(const std::string& label = "") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "lumisto";
    if (info != nullptr) name += std::string("-") + info->test_suite_name() + "-" + info->name();
    if (!label.empty()) name += "-" + label;
    for (char& c : name)
      if (c == '/' || c == ' ') c = '_';
    // A random part keeps apart the same test run by several processes.
    path_ = ::testing::TempDir() + name + "-" + std::to_string(std::random_device{}());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` below the directory, with the system's separator in place of
  // every '/', as the agent names its own files.
  std::string PathOf(const std::string& name) const {
    std::string path = path_ + platform::kPathSeparator + name;
    for (char& c : path)
      if (c == '/') c = platform::kPathSeparator;
    return path;
  }

  // Writes `bytes` to `name` (folders created as needed); returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string file = PathOf(name);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::string path_;
};

}  // namespace lumisto::testing
