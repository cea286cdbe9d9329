#include "platform/win32/file_system_win32.h"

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

std::string TemporaryPathFor(const std::string& path) { return path + ".tmp"; }

FileReadResult Win32FileSystem::ReadFile(const std::string& path, std::vector<uint8_t>* content) {
  content->clear();
  File file(::CreateFileA(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return FileReadResult::kCannotOpen;
  LARGE_INTEGER fileSize;
  if (!::GetFileSizeEx(file.get(), &fileSize) || fileSize.QuadPart < 0)
    return FileReadResult::kReadError;
  size_t size = static_cast<size_t>(fileSize.QuadPart);
  try {
    content->resize(size);
  } catch (const std::bad_alloc&) {
    return FileReadResult::kReadError;
  }
  size_t done = 0;
  while (done < size) {
    DWORD piece = static_cast<DWORD>(size - done < kPiece ? size - done : kPiece);
    DWORD read = 0;
    if (!::ReadFile(file.get(), content->data() + done, piece, &read, nullptr) || read == 0) break;
    done += read;
  }
  if (done < size) {
    content->clear();
    return FileReadResult::kReadError;
  }
  return FileReadResult::kOk;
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
