#include "platform/crash_file.h"

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle FromHandle(HANDLE handle) {
  // INVALID_HANDLE_VALUE is -1 as an integer, which is kInvalidFile.
  return reinterpret_cast<FileHandle>(handle);
}

// Windows counts file times in 100-nanosecond steps from 1601.
constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;
constexpr uint64_t kFileTimeStepsPerSecond = 10000000ull;

}  // namespace

FileHandle StandardErrorFile() {
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  return handle == nullptr ? kInvalidFile : FromHandle(handle);
}

FileHandle OpenFileForAppend(const char* path) {
  // Append access alone: every write lands at the end of the file, as the
  // C library's mode "a" has it.
  return FromHandle(::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle CreateFileForWriting(const char* path) {
  // Write access, no sharing, the archive attribute: an old file of the name
  // is replaced.
  return FromHandle(::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_ARCHIVE, nullptr));
}

bool WriteFully(FileHandle file, const char* data, size_t size) {
  if (file == kInvalidFile) return false;
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(ToHandle(file), data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

void CloseFile(FileHandle file) {
  if (file != kInvalidFile) ::CloseHandle(ToHandle(file));
}

bool RemoveFile(const char* path) { return ::DeleteFileA(path) != FALSE; }

int64_t CurrentTimeSeconds() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  uint64_t steps = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<int64_t>((steps - kFileTimeOf1970) / kFileTimeStepsPerSecond);
}

void PauseMilliseconds(uint32_t ms) { ::Sleep(ms); }

}  // namespace lumisto::platform
