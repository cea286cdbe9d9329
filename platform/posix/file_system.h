// The real file system through POSIX descriptors. Holds no state.
//
// PrepareOwnFolder makes nothing and changes nothing: the package creates
// the agent's folder with its owner and mode (packaging/debian/postinst). It
// reports a missing path, or one that is no folder, as kCannotCreate.
#pragma once

#include "platform/file_system.h"

namespace lumisto::platform {

class PosixFileSystem : public FileSystem {
 public:
  FileReadResult ReadFile(const std::string& path, std::vector<uint8_t>* content,
                          std::string* reason = nullptr, FileStamp* stamp = nullptr) override;
  FileStamp Stamp(const std::string& path) override;
  bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) override;
  OwnFolderResult PrepareOwnFolder(const std::string& path, std::string* reason) override;
};

}  // namespace lumisto::platform
