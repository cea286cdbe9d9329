// Plain file output for the crash reporter: unbuffered writes straight to
// the system, so that a report can be written from a fault handler, where
// buffered streams (which allocate and lock) are out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisto::platform {

// An open file: a pointer-sized number whatever the system's own handle
// type is; kInvalidFile is what a failed open gives.
using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

// The process's standard error stream.
FileHandle StandardErrorFile();
// Opens `path` for appending, creating it when missing; kInvalidFile on
// failure.
FileHandle OpenFileForAppend(const char* path);
// Creates `path` anew (an existing file is emptied); kInvalidFile on failure.
FileHandle CreateFileForWriting(const char* path);
// Writes all of `data`, retrying short and interrupted writes; stops at the
// first error and returns false. The platform's other unbuffered writers
// (event file, file replacement) use it too.
bool WriteFully(FileHandle file, const char* data, size_t size);
void CloseFile(FileHandle file);
// Deletes the file at `path`; false when it could not be deleted.
bool RemoveFile(const char* path);

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t CurrentTimeSeconds();

// Sleeps about `ms` milliseconds; safe in a fault handler (no lock, no
// allocation), unlike the agent's clock.
void PauseMilliseconds(uint32_t ms);

}  // namespace lumisto::platform
