#include "platform/posix/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/crash_file.h"
#include "platform/large_block.h"

namespace lumisto::platform {

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reported an error (a late write error).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Files the agent creates: readable by everyone, writable by the owner,
// less what the umask takes away.
constexpr mode_t kNewFileMode = 0644;

// Removes a temporary file that will not become the file; false, for the
// caller to return.
bool Abandon(const std::string& temporary) {
  ::unlink(temporary.c_str());
  return false;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.volume = static_cast<uint64_t>(st.st_dev);
  stamp.file = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace

FileReadResult PosixFileSystem::ReadFile(const std::string& path, std::vector<uint8_t>* content,
                                         std::string* reason, FileStamp* stamp) {
  content->clear();
  if (stamp != nullptr) *stamp = FileStamp();
  auto fail = [reason](FileReadResult result, int error) {
    if (reason != nullptr) *reason = std::strerror(error);
    return result;
  };
  // Opened without waiting: opening a FIFO for reading would otherwise wait
  // for a writer, for ever. Only a regular file is read.
  Fd fd(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return fail(FileReadResult::kCannotOpen, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(FileReadResult::kCannotOpen, errno);
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(FileReadResult::kCannotOpen, EISDIR);
    if (reason != nullptr) *reason = "Not a regular file";
    return FileReadResult::kCannotOpen;
  }
  // Reads of a regular file never wait; the flag is dropped all the same.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  size_t size = static_cast<size_t>(st.st_size);
  try {
    content->reserve(size);
    AdviseLargeBlock(content->data(), size);
    content->resize(size);
  } catch (const std::bad_alloc&) {
    return fail(FileReadResult::kReadError, ENOMEM);
  }
  size_t done = 0;
  int error = 0;
  while (done < size) {
    ssize_t n = ::read(fd.get(), content->data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < size) {
    content->clear();
    // A file that shrank while it was read has no error of its own.
    return fail(FileReadResult::kReadError, error != 0 ? error : EIO);
  }
  // Taken on the descriptor before the read: whatever the path names by now,
  // this is the file the content came from.
  if (stamp != nullptr) *stamp = StampOf(st);
  return FileReadResult::kOk;
}

FileStamp PosixFileSystem::Stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileStamp();
  return StampOf(st);
}

bool PosixFileSystem::ReplaceFile(const std::string& path, const uint8_t* data, size_t size) {
  std::string temporary = TemporaryPathFor(path);
  // A temporary file left by an earlier run would keep its own mode: the
  // new one is always made afresh.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
  Fd fd(OpenRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, kNewFileMode));
  if (fd.get() < 0) return false;
  // The new file takes the place of the old one with its mode, and its
  // owner and group where this process may give them (as root): an
  // administrator who could read or edit the file still can. A file that
  // did not exist gets kNewFileMode less the umask.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      // Refused unless this process may: the file is then its own.
      (void)::fchown(fd.get(), old.st_uid, old.st_gid);
    }
    // After the change of owner, which may clear the set-id bits.
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return Abandon(temporary);
  }
  // The content must be on disk before the rename makes it the file: a
  // rename that reaches the disk first would leave an empty file after a
  // power loss.
  bool written =
      WriteFully(fd.get(), reinterpret_cast<const char*>(data), size) && ::fsync(fd.get()) == 0;
  written = fd.Close() && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) return Abandon(temporary);
  // The rename itself lives in the folder; flushing it is what makes the
  // new file survive a power loss. A folder that cannot be flushed still
  // holds a whole file, old or new, so this is not a failure.
  Fd folder(OpenRetrying(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

OwnFolderResult PosixFileSystem::PrepareOwnFolder(const std::string& path, std::string* reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (reason != nullptr) *reason = std::string("stat: ") + std::strerror(errno);
    return OwnFolderResult::kCannotCreate;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (reason != nullptr) *reason = "it is not a folder";
    return OwnFolderResult::kCannotCreate;
  }
  return OwnFolderResult::kReady;
}

}  // namespace lumisto::platform
