// This system's paths.
#pragma once

namespace lumisto::platform {

// The character between a folder and what it holds: '/' on POSIX systems,
// '\\' on Windows. The agent's own files are named with it (the `etc`
// files below the installation directory, the crash report next to the
// program or in the installation directory).
extern const char kPathSeparator;

}  // namespace lumisto::platform
