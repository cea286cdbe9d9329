// A file opened for reading in text mode, read line by line.
//
// The agent's `etc` files are read as bytes in the runtime library's text
// mode: a carriage return that stands right before a line feed is dropped on
// reading, every other byte arrives as it is (a lone carriage return, NUL
// bytes and bytes above 127 included). Lines are read the way the runtime's
// bounded line read does it: up to and including the next line feed, but at
// most a given number of characters.
//
// Two indicators tell the caller why a read came back short, as the
// runtime's stream indicators do:
//   AtEnd()  set as soon as a read meets the end of the file (a read that
//            stops at a line feed or at the character limit does not look
//            further and so does not set it);
//   Failed() set when the system refused a read (for instance the path named
//            a directory).
// Both stay set until the file is opened again.
//
// One owner, one thread; no lock.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace lumisto::platform {

class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Closes any open file, then opens `path` read-only. False, with no file
  // open, when the path is empty or cannot be opened.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // Reads characters into `buffer` up to and including the next line feed,
  // but at most `maxChars` of them, and returns how many it stored (0 when
  // nothing could be read). `buffer` must offer `maxChars` bytes; nothing is
  // added after the characters.
  size_t ReadLine(char* buffer, size_t maxChars);
  // Reads and throws away everything up to and including the next line feed,
  // or up to the end of the file.
  void SkipLine();

  bool AtEnd() const { return atEnd_; }
  bool Failed() const { return failed_; }
  // The system's words for the failure of the last Open, or of the read that
  // set Failed(); empty when nothing failed.
  const std::string& Reason() const { return reason_; }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  // Next raw byte of the file, or -1 (and the indicators set) when there is
  // none.
  int NextByte();
  // The next byte without taking it; -1 when there is none. Meeting the end
  // here does not set AtEnd(): only taking a character does.
  int PeekByte();
  // The next character as text mode delivers it, or -1.
  int NextChar();
  bool Refill();

  std::unique_ptr<std::FILE, Closer> file_;
  std::unique_ptr<char[]> chunk_;
  size_t chunkUsed_ = 0;  // bytes of chunk_ filled from the file
  size_t chunkPos_ = 0;   // next byte of chunk_ to deliver
  bool sawEnd_ = false;   // the file has nothing more to give
  bool atEnd_ = false;
  bool failed_ = false;
  std::string reason_;
};

}  // namespace lumisto::platform
