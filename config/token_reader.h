// Turns a text file into a stream of tokens for the configuration parsers
// ("config.conf", "dcenums.txt"): look at the next token, consume one while
// comparing it with a keyword, read a keyword followed by a typed value.
// Every token knows the line it stands on, for the parsers' messages.
//
// Lexical rules (bytes, no character set conversion):
//   - The file is read line by line in text mode, at most 1024 characters a
//     line; the rest of a longer line is thrown away. A last line without a
//     line feed is read like any other.
//   - A UTF-8 byte-order mark (EF BB BF) at the very start of the file, as
//     some editors write one, is passed over.
//   - Blanks are space, tab and carriage return; line ends separate tokens
//     as blanks do.
//   - "#" starts a comment up to the end of its line, wherever it stands,
//     inside a quoted token too.
//   - A token that begins with a double quote runs to the next double quote
//     or the end of the line; the quotes are not part of it, there are no
//     escapes, and "" is a token of length 0. The characters right after the
//     closing quote begin the next token.
//   - Any other token runs to the next blank or the end of the line; a
//     double quote inside it is an ordinary character.
//   - A NUL byte ends the text of its line (tokens are C strings); the line
//     still ends at its line feed.
//
// Lines are numbered from 1 as an editor numbers them (a line longer than
// 1024 characters is one line).
//
// The reader keeps the tokens of one line at a time and reads the next line
// only when they are used up. Once the end of the input has been reported it
// is reported again by every later call.
//
// A short-lived local object of its parser, used by one thread; no lock (the
// parser holds its own while it reads).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/text_file.h"

namespace lumisto {

class CTokenReader {
 public:
  static constexpr size_t kMaxLine = 1024;

  struct Token {
    std::string text;
    int line = 0;  // from 1
  };

  // Closes any open file and discards pending tokens, then opens `path`.
  // False (and no file) when the path is empty or cannot be opened.
  bool Open(const std::string& path);

  // Length of the next token without consuming it, or -1 at the end of the
  // input. With `buffer`, also copies the token and its NUL there (an empty
  // string at the end); the caller offers at least length + 1 bytes, so it
  // asks once without a buffer first.
  int PeekToken(char* buffer = nullptr);

  // Consumes the next token, if there is one, and tells whether it equals
  // `keyword` byte for byte. Without a keyword it skips a token and answers
  // false. At the end of the input it consumes nothing and answers false.
  bool MatchToken(const char* keyword = nullptr);

  // `keyword` then a decimal integer (leading white space, optional sign,
  // digits; anything after the digits is ignored; values beyond 32 bits are
  // held at the nearest limit). When the value token holds no integer the
  // result is false, `*value` is unchanged and that token stays next.
  bool ReadInt(const char* keyword, int32_t* value);
  // `keyword` then a token: `*value` is true exactly when it is "TRUE" in
  // any letter case ("true", "True").
  bool ReadBool(const char* keyword, bool* value);
  // `keyword` then a token, copied into `*value`. `*value` holds nothing
  // whenever the result is false.
  bool ReadString(const char* keyword, std::optional<std::string>* value);

  // The next token without consuming it; null at the end of the input. Valid
  // until the next call that consumes or opens.
  const Token* Peek();
  // The number of the last line read so far (0 before the first): at the end
  // of the input, the file's last line.
  int LastLine() const { return line_; }

  // True once the system has refused a read (the path names a folder, a
  // disk error): the input then ended early, and what came before the
  // failure may be any part of the file.
  bool Failed() const { return file_.Failed(); }
  // The system's words for a failed Open or read.
  const std::string& Reason() const { return file_.Reason(); }

 private:
  // Reads lines until one yields tokens; false at the end of the input.
  bool Refill();
  void Tokenize(const char* text, size_t length);

  platform::TextFile file_;
  std::deque<Token> tokens_;  // the rest of the current line's tokens
  int line_ = 0;              // lines read so far
  bool ended_ = false;
};

// The "%d" conversion of formatted input: false when `text` holds no integer.
bool ParseDecimalInt(const char* text, int32_t* value);

}  // namespace lumisto
