// Whole-file reads and crash-safe replacement on Windows.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "platform/win32/windows_api.h"

namespace lumisto::platform {

// ReadFile opens the file for reading while letting others read, write,
// replace or delete it (so a reader never makes a replacement fail), and
// reads it whole. Only files on disk are read: folders and devices (NUL,
// COM1) cannot be opened. A failure's reason is FormatMessage's text.
//
// Stamp is GetFileInformationByHandle's: the volume's serial number, the
// file's index on it (which a replacement changes), its size and its last
// write time. The stamp ReadFile reports is the same, of the handle it read.
//
// ReplaceFile writes `<path>.tmp` (created or emptied), flushes it with
// FlushFileBuffers and moves it over `path` with MoveFileExA
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: the call returns once
// the move is on disk). On failure the temporary file is deleted and `path`
// is as it was. Thread-safe; holds no state.
//
// PrepareOwnFolder gives the folder the access list of own_folder.h: a
// missing folder is created with it (CreateDirectoryA, the folders above it
// first, with what they inherit), an existing one whose owner may own it
// gets it with SetNamedSecurityInfoA, which passes it on to what the folder
// holds. Wine (8) takes both calls' access lists and keeps none: its files
// show an access list made from their Unix modes.
class Win32FileSystem : public FileSystem {
 public:
  FileReadResult ReadFile(const std::string& path, std::vector<uint8_t>* content,
                          std::string* reason = nullptr, FileStamp* stamp = nullptr) override;
  FileStamp Stamp(const std::string& path) override;
  bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) override;
  OwnFolderResult PrepareOwnFolder(const std::string& path, std::string* reason) override;
};

// The system's words for an error, as FormatMessage gives them, less the
// line end it puts after them ("error N" where it has none).
std::string SystemWords(DWORD error);

}  // namespace lumisto::platform
