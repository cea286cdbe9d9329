// The real file system through POSIX descriptors. Holds no state.
#pragma once

#include "platform/file_system.h"

namespace lumisto::platform {

class PosixFileSystem : public FileSystem {
 public:
  FileReadResult ReadFile(const std::string& path, std::vector<uint8_t>* content,
                          std::string* reason = nullptr, FileStamp* stamp = nullptr) override;
  FileStamp Stamp(const std::string& path) override;
  bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) override;
};

}  // namespace lumisto::platform
