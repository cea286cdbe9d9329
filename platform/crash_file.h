// Plain file output for the crash reporter: descriptors and write(2), so
// that a report can be written from a fault handler, where buffered
// streams (which allocate and lock) are out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisto::platform {

inline constexpr int kStandardErrorFile = 2;

// Opens `path` for appending, creating it when missing; -1 on failure.
int OpenFileForAppend(const char* path);
// Creates `path` anew (an existing file is emptied); -1 on failure.
int CreateFileForWriting(const char* path);
// Writes all of `data`, retrying short and interrupted writes; stops at the
// first error and returns false. The platform's other descriptor writers
// (event file, file replacement) use it too.
bool WriteFully(int file, const char* data, size_t size);
void CloseFile(int file);

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t CurrentTimeSeconds();

// Sleeps about `ms` milliseconds; safe in a fault handler (no lock, no
// allocation), unlike the agent's clock.
void PauseMilliseconds(uint32_t ms);

}  // namespace lumisto::platform
