// A file system for tests: files live in memory, and reads or replacements
// can be made to fail.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace lumisto::testing {

class FakeFileSystem : public platform::FileSystem {
 public:
  platform::FileReadResult ReadFile(const std::string& path,
                                    std::vector<uint8_t>* content) override {
    std::lock_guard<std::mutex> lock(mu_);
    content->clear();
    auto it = files_.find(path);
    if (it == files_.end()) return platform::FileReadResult::kCannotOpen;
    if (failReads) return platform::FileReadResult::kReadError;
    *content = it->second;
    return platform::FileReadResult::kOk;
  }
  bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++replacements_;
    if (failReplacements) return false;
    files_[path].assign(data, data + size);
    return true;
  }

  void Put(const std::string& path, std::vector<uint8_t> content) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = std::move(content);
  }
  std::vector<uint8_t> Get(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return files_[path];
  }
  int Replacements() {
    std::lock_guard<std::mutex> lock(mu_);
    return replacements_;
  }

  // An existing file opens but cannot be read whole.
  bool failReads = false;
  // Every replacement fails; the old content stays.
  bool failReplacements = false;

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<uint8_t>> files_;
  int replacements_ = 0;
};

}  // namespace lumisto::testing
