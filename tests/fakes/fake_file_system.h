// A file system for tests: files live in memory, and reads or replacements
// can be made to fail.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace lumisto::testing {

class FakeFileSystem : public platform::FileSystem {
 public:
  platform::FileReadResult ReadFile(const std::string& path, std::vector<uint8_t>* content,
                                    std::string* reason = nullptr,
                                    platform::FileStamp* stamp = nullptr) override {
    platform::FileReadResult result = ReadLocked(path, content, reason, stamp);
    if (afterRead) afterRead(path);
    return result;
  }
  // A file's stamp changes with every replacement of it, and with every
  // write in place.
  platform::FileStamp Stamp(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    return StampLocked(path);
  }
  bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++replacements_;
    if (failReplacements) return false;
    files_[path].assign(data, data + size);
    ++versions_[path];
    return true;
  }

  // Answers `ownFolder` (and `ownFolderReason`) for every folder; records
  // the paths asked for.
  platform::OwnFolderResult PrepareOwnFolder(const std::string& path,
                                             std::string* reason) override {
    std::lock_guard<std::mutex> lock(mu_);
    ownFolders_.push_back(path);
    if (reason != nullptr) *reason = ownFolderReason;
    return ownFolder;
  }
  std::vector<std::string> OwnFolders() {
    std::lock_guard<std::mutex> lock(mu_);
    return ownFolders_;
  }

  void Put(const std::string& path, std::vector<uint8_t> content) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = std::move(content);
    ++versions_[path];
  }
  // Writes the file in place, as an editor that does not replace the file
  // would: the same file, with a new size and modification time.
  void Overwrite(const std::string& path, std::vector<uint8_t> content) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = std::move(content);
    ++writes_[path];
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
  // Called after every ReadFile, with no lock held: what another process
  // does to the file between a read and what its reader does next.
  std::function<void(const std::string& path)> afterRead;
  platform::OwnFolderResult ownFolder = platform::OwnFolderResult::kReady;
  std::string ownFolderReason;

 private:
  platform::FileReadResult ReadLocked(const std::string& path, std::vector<uint8_t>* content,
                                      std::string* reason, platform::FileStamp* stamp) {
    std::lock_guard<std::mutex> lock(mu_);
    content->clear();
    if (stamp != nullptr) *stamp = platform::FileStamp();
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
    if (stamp != nullptr) *stamp = StampLocked(path);
    return platform::FileReadResult::kOk;
  }
  platform::FileStamp StampLocked(const std::string& path) {
    platform::FileStamp stamp;
    auto it = files_.find(path);
    if (it == files_.end()) return stamp;
    stamp.exists = true;
    stamp.file = versions_[path];
    stamp.size = it->second.size();
    stamp.modifiedNs = static_cast<int64_t>(writes_[path]);
    return stamp;
  }

  std::mutex mu_;
  std::map<std::string, std::vector<uint8_t>> files_;
  std::map<std::string, uint64_t> versions_;  // the file's number: new with each replacement
  std::map<std::string, uint64_t> writes_;    // its modification time: new with each write
  int replacements_ = 0;
  std::vector<std::string> ownFolders_;
};

}  // namespace lumisto::testing
