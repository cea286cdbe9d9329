// Whole-file reads and crash-safe whole-file replacement, for the agent's
// binary data files (the logon cache file).
//
// A replacement never leaves a half-written file under the final name: the
// new content goes to a temporary file in the same folder, is flushed to
// disk and then renamed over the old file, so a crash or power loss at any
// moment leaves either the old content or the new content whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumisto::platform {

enum class FileReadResult {
  kOk,
  kCannotOpen,  // missing, unreadable, or not a regular file
  kReadError,   // opened, but not read whole (read error, short read, memory)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the whole file into `content` (one allocation of the file's size).
  // On any result but kOk, `content` is left empty.
  virtual FileReadResult ReadFile(const std::string& path, std::vector<uint8_t>* content) = 0;

  // Replaces the file at `path` with `size` bytes from `data`. False when
  // the new content could not be made durable; the old file is then as it
  // was. Thread-safe, but two callers replacing one path at once share its
  // temporary file, so each path must have a single writer.
  virtual bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) = 0;
};

// The real file system. Holds no state.
class PosixFileSystem : public FileSystem {
 public:
  FileReadResult ReadFile(const std::string& path, std::vector<uint8_t>* content) override;
  bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) override;
};

// The temporary file ReplaceFile writes before renaming it over `path`.
std::string TemporaryPathFor(const std::string& path);

}  // namespace lumisto::platform
