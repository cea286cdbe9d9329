// Whole-file reads and crash-safe replacement on Windows.
#pragma once

#include "platform/file_system.h"

namespace lumisto::platform {

// ReadFile opens the file for reading while letting others read, write,
// replace or delete it (so a reader never makes a replacement fail), and
// reads it whole. Only files on disk are read: folders and devices (NUL,
// COM1) cannot be opened. A failure's reason is FormatMessage's text.
//
// Stamp is GetFileInformationByHandle's: the volume's serial number, the
// file's index on it (which a replacement changes), its size and its last
// write time.
//
// ReplaceFile writes `<path>.tmp` (created or emptied), flushes it with
// FlushFileBuffers and moves it over `path` with MoveFileExA
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: the call returns once
// the move is on disk). On failure the temporary file is deleted and `path`
// is as it was. Thread-safe; holds no state.
class Win32FileSystem : public FileSystem {
 public:
  FileReadResult ReadFile(const std::string& path, std::vector<uint8_t>* content,
                          std::string* reason = nullptr) override;
  FileStamp Stamp(const std::string& path) override;
  bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) override;
};

}  // namespace lumisto::platform
