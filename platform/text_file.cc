#include "platform/text_file.h"

#include <cerrno>
#include <cstring>

namespace lumisto::platform {

bool TextFile::Open(const std::string& path) {
  Close();
  if (path.empty()) {
    reason_ = "no path";
    return false;
  }
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    reason_ = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  file_.reset(f);
  if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
  return true;
}

void TextFile::Close() {
  file_.reset();
  chunkUsed_ = 0;
  chunkPos_ = 0;
  sawEnd_ = false;
  atEnd_ = false;
  failed_ = false;
  reason_.clear();
}

bool TextFile::Refill() {
  if (!file_ || sawEnd_) return false;
  chunkPos_ = 0;
  errno = 0;
  chunkUsed_ = std::fread(chunk_.get(), 1, kChunk, file_.get());
  if (chunkUsed_ > 0) return true;
  sawEnd_ = true;
  if (std::ferror(file_.get())) {
    failed_ = true;
    reason_ = errno != 0 ? std::strerror(errno) : "read error";
  }
  return false;
}

int TextFile::PeekByte() {
  if (chunkPos_ == chunkUsed_ && !Refill()) return -1;
  return static_cast<unsigned char>(chunk_[chunkPos_]);
}

int TextFile::NextByte() {
  int c = PeekByte();
  if (c < 0) {
    if (!failed_) atEnd_ = true;
    return -1;
  }
  ++chunkPos_;
  return c;
}

int TextFile::NextChar() {
  int c = NextByte();
  if (c == '\r' && PeekByte() == '\n') c = NextByte();
  return c;
}

size_t TextFile::ReadLine(char* buffer, size_t maxChars) {
  size_t n = 0;
  while (n < maxChars) {
    int c = NextChar();
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return n;
}

void TextFile::SkipLine() {
  int c;
  do {
    c = NextChar();
  } while (c >= 0 && c != '\n');
}

}  // namespace lumisto::platform
