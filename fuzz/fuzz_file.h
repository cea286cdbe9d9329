// Fuzz targets of the file readers take bytes: this writes them to a file of
// the process's own, so that the readers meet them as they meet a real file.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lumisto::fuzzing {

inline std::string WriteFuzzFile(const char* target, const uint8_t* data, size_t size) {
  static const std::string path =
      "/tmp/lumisto-fuzz-" + std::string(target) + "-" + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
  return path;
}

// The bytes as text mode delivers them: CR dropped before LF.
inline std::string TextMode(const uint8_t* data, size_t size) {
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
    text.push_back(static_cast<char>(data[i]));
  }
  return text;
}

}  // namespace lumisto::fuzzing
