// Whole-file reads, crash-safe whole-file replacement and change stamps, for
// the agent's data files (the logon cache file, the domain list, the
// simulated network), and the folder that holds them.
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

enum class OwnFolderResult {
  kReady,         // the folder is there, limited as the system allows
  kNotLimited,    // it is there, but its permissions could not be set
  kCannotCreate,  // it is missing (or no folder) and was not made
  kForeignOwner,  // it belongs to another account: not to be used
};

// What tells one version of a file from another without reading it: which
// file the path names (a replacement is another file) and its size and
// modification time.
struct FileStamp {
  bool exists = false;
  uint64_t volume = 0;  // the device or volume holding the file
  uint64_t file = 0;    // the file's number on that volume
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the whole file into `content` (one allocation of the file's size).
  // Only a regular file is read: anything else (a folder, a FIFO, a device)
  // is kCannotOpen at once, without waiting for a writer. On any result but
  // kOk, `content` is left empty and `reason`, when given, receives the
  // system's words for the failure.
  //
  // `stamp`, when given, receives on kOk the stamp of the file that was
  // opened and read, as it stood when it was opened: the version the content
  // is, even when another file has taken the path since. A file written in
  // place while it was read has changed its own stamp since: Stamp() on the
  // path, still naming that file, then differs. On any other result its
  // `exists` is false.
  virtual FileReadResult ReadFile(const std::string& path, std::vector<uint8_t>* content,
                                  std::string* reason = nullptr, FileStamp* stamp = nullptr) = 0;

  // The stamp of the file at `path` now; `exists` false when there is none.
  virtual FileStamp Stamp(const std::string& path) = 0;

  // Replaces the file at `path` with `size` bytes from `data`. False when
  // the new content could not be made durable; the old file is then as it
  // was. Thread-safe, but two callers replacing one path at once share its
  // temporary file, so each path must have a single writer.
  virtual bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) = 0;

  // Makes `path` a folder of the agent's own: what it holds (the logon
  // cache, the settings, crash reports) is for the agent's account and the
  // system's administrators only. What that takes is the system's:
  //
  //  - Windows: a missing folder is created (with the folders above it)
  //    with a protected access list that grants SYSTEM, Administrators and
  //    the agent's own account full control, inherited by what is made in
  //    it; an existing one gets the same list, which the system passes on
  //    to what it holds. A folder owned by any other account is refused:
  //    whoever owns it can change what the agent reads.
  //  - POSIX: the package makes the folder with the owner and mode it
  //    needs; an existing folder is taken as it stands, a missing one is
  //    not made.
  //
  // `reason` receives the call that failed and the system's words.
  virtual OwnFolderResult PrepareOwnFolder(const std::string& path, std::string* reason) = 0;
};

// The temporary file ReplaceFile writes before renaming it over `path`.
std::string TemporaryPathFor(const std::string& path);

}  // namespace lumisto::platform
