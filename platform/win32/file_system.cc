#include "platform/win32/file_system.h"

#include <aclapi.h>

#include <new>

#include "platform/win32/own_folder.h"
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

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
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

FileReadResult Win32FileSystem::ReadFile(const std::string& path, std::vector<uint8_t>* content,
                                         std::string* reason, FileStamp* stamp) {
  content->clear();
  if (stamp != nullptr) *stamp = FileStamp();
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
  // Taken on the handle before the read: whatever the path names by now,
  // this is the file the content came from.
  BY_HANDLE_FILE_INFORMATION info{};
  if (stamp != nullptr && !::GetFileInformationByHandle(file.get(), &info))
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
  if (stamp != nullptr) *stamp = StampOf(info);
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
  return StampOf(info);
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

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Creates the folders above `path` that are missing, each with what it
// inherits. Failures are left to the creation of `path` itself to report.
void CreateFoldersAbove(const std::string& path) {
  // Past a drive ("C:\") or a share ("\\server\share\"): those are there or
  // cannot be made.
  size_t start = 0;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    int separators = 0;
    for (start = 2; start < path.size() && separators < 2; ++start)
      if (IsSeparator(path[start])) ++separators;
  } else if (path.size() >= 2 && path[1] == ':') {
    start = 3;
  }
  for (size_t i = start; i < path.size(); ++i) {
    if (!IsSeparator(path[i]) || IsSeparator(path[i - 1])) continue;
    ::CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
  }
}

}  // namespace

OwnFolderResult Win32FileSystem::PrepareOwnFolder(const std::string& path, std::string* reason) {
  auto fail = [reason](OwnFolderResult result, const std::string& why) {
    if (reason != nullptr) *reason = why;
    return result;
  };
  OwnFolderAccess access;
  std::string why;
  bool haveAccess = access.InitForThisProcess(&why);

  DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      return fail(OwnFolderResult::kCannotCreate, "GetFileAttributesA: " + SystemWords(error));
    CreateFoldersAbove(path);
    // Made with its access list, so that nothing is ever written into it
    // under a wider one.
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    if (haveAccess && ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        ::SetSecurityDescriptorDacl(&descriptor, TRUE, access.Acl(), FALSE) &&
        ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      security.lpSecurityDescriptor = &descriptor;
    }
    if (::CreateDirectoryA(path.c_str(), &security)) {
      if (security.lpSecurityDescriptor != nullptr) return OwnFolderResult::kReady;
      return fail(OwnFolderResult::kNotLimited, why);
    }
    DWORD createError = ::GetLastError();
    if (createError != ERROR_ALREADY_EXISTS)
      return fail(OwnFolderResult::kCannotCreate, "CreateDirectoryA: " + SystemWords(createError));
    // Made by someone else meanwhile: taken as an existing folder below.
    attributes = ::GetFileAttributesA(path.c_str());
  }
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return fail(OwnFolderResult::kCannotCreate, "it is not a folder");
  if (!haveAccess) return fail(OwnFolderResult::kNotLimited, why);

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR ownerDescriptor = nullptr;
  DWORD error = ::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                        &owner, nullptr, nullptr, nullptr, &ownerDescriptor);
  if (error != ERROR_SUCCESS)
    return fail(OwnFolderResult::kNotLimited, "GetNamedSecurityInfoA: " + SystemWords(error));
  bool mayOwn = access.MayOwn(owner);
  std::string ownerText = mayOwn ? std::string() : AccountText(owner);
  ::LocalFree(ownerDescriptor);
  if (!mayOwn) {
    return fail(
        OwnFolderResult::kForeignOwner,
        "it belongs to " + ownerText + ", not to the service's account, SYSTEM or Administrators");
  }
  error = ::SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, access.Acl(), nullptr);
  if (error != ERROR_SUCCESS)
    return fail(OwnFolderResult::kNotLimited, "SetNamedSecurityInfoA: " + SystemWords(error));
  return OwnFolderResult::kReady;
}

}  // namespace lumisto::platform
