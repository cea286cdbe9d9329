#include "platform/win32/file_system.h"

#include <new>

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

// Closes a file handle when it goes out of scope.
class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  ~File() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  // Closes now; false when the close failed.
  bool Close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(h) != FALSE;
  }

 private:
  HANDLE h_;
};

// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
constexpr int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

// The system's words for an error, as FormatMessage gives them, less the
// line end it puts after them.
std::string SystemWords(DWORD error) {
  char text[256];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
  while (length > 0 &&
         (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
    --length;
  if (length == 0) return "error " + std::to_string(error);
  return std::string(text, length);
}

// ReadFile and WriteFile take a 32-bit count: larger contents go in pieces.
constexpr size_t kPiece = 1u << 30;

bool WriteAll(HANDLE h, const uint8_t* data, size_t size) {
  while (size > 0) {
    DWORD piece = static_cast<DWORD>(size < kPiece ? size : kPiece);
    DWORD written = 0;
    if (!::WriteFile(h, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

FileReadResult Win32FileSystem::ReadFile(const std::string& path, std::vector<uint8_t>* content,
                                         std::string* reason) {
  content->clear();
  auto fail = [reason](FileReadResult result, DWORD error) {
    if (reason != nullptr) *reason = SystemWords(error);
    return result;
  };
  File file(::CreateFileA(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return fail(FileReadResult::kCannotOpen, ::GetLastError());
  if (::GetFileType(file.get()) != FILE_TYPE_DISK)
    return fail(FileReadResult::kCannotOpen, ERROR_INVALID_FUNCTION);
  LARGE_INTEGER fileSize;
  if (!::GetFileSizeEx(file.get(), &fileSize))
    return fail(FileReadResult::kReadError, ::GetLastError());
  size_t size = static_cast<size_t>(fileSize.QuadPart);
  try {
    content->resize(size);
  } catch (const std::bad_alloc&) {
    return fail(FileReadResult::kReadError, ERROR_NOT_ENOUGH_MEMORY);
  }
  size_t done = 0;
  DWORD error = ERROR_SUCCESS;
  while (done < size) {
    DWORD piece = static_cast<DWORD>(size - done < kPiece ? size - done : kPiece);
    DWORD read = 0;
    if (!::ReadFile(file.get(), content->data() + done, piece, &read, nullptr)) {
      error = ::GetLastError();
      break;
    }
    if (read == 0) break;
    done += read;
  }
  if (done < size) {
    content->clear();
    // A file that shrank while it was read has no error of its own.
    return fail(FileReadResult::kReadError, error != ERROR_SUCCESS ? error : ERROR_HANDLE_EOF);
  }
  return FileReadResult::kOk;
}

FileStamp Win32FileSystem::Stamp(const std::string& path) {
  FileStamp stamp;
  // No access asked: only the file's information is read, whoever holds it
  // open and however. Folders need the backup-semantics flag to be opened.
  File file(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.ok() || !::GetFileInformationByHandle(file.get(), &info)) return stamp;
  stamp.exists = true;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           info.ftLastWriteTime.dwLowDateTime);
  stamp.modifiedNs = (ticks - kTicksFrom1601To1970) * 100;
  return stamp;
}

bool Win32FileSystem::ReplaceFile(const std::string& path, const uint8_t* data, size_t size) {
  std::string temporary = TemporaryPathFor(path);
  File file(::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return false;
  // The content must be on disk before the move makes it the file: a move
  // that reaches the disk first would leave an empty file after a power
  // loss.
  bool written = WriteAll(file.get(), data, size) && ::FlushFileBuffers(file.get());
  written = file.Close() && written;
  if (!written || !::MoveFileExA(temporary.c_str(), path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace lumisto::platform
