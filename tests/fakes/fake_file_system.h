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
  platform::FileReadResult ReadFile(const std::string& path, std::vector<uint8_t>* content,
                                    std::string* reason = nullptr) override {
    std::lock_guard<std::mutex> lock(mu_);
    content->clear();
    auto it = files_.find(path);
    if (it == files_.end()) {
      if (reason != nullptr) *reason = "No such file or directory";
      return platform::FileReadResult::kCannotOpen;
    }
    if (failReads) {
      if (reason != nullptr) *reason = "Input/output error";
      return platform::FileReadResult::kReadError;
    }
    *content = it->second;
    return platform::FileReadResult::kOk;
  }
  // A file's stamp changes with every replacement of it.
  platform::FileStamp Stamp(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    platform::FileStamp stamp;
    auto it = files_.find(path);
    if (it == files_.end()) return stamp;
    stamp.exists = true;
    stamp.file = versions_[path];
    stamp.size = it->second.size();
    return stamp;
  }
  bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++replacements_;
    if (failReplacements) return false;
    files_[path].assign(data, data + size);
    ++versions_[path];
    return true;
  }

  void Put(const std::string& path, std::vector<uint8_t> content) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = std::move(content);
    ++versions_[path];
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
  std::map<std::string, uint64_t> versions_;
  int replacements_ = 0;
};

}  // namespace lumisto::testing
