#include "config/token_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

using Tokens = std::vector<std::string>;

class TokenReaderTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;

  // Opens a file holding `bytes`.
  void OpenWith(const std::string& bytes) {
    ASSERT_TRUE(reader_.Open(dir_.Write("tokens.txt", bytes)));
  }
  // Every token left, read as a parser does: length first, then the text.
  Tokens Drain() {
    Tokens tokens;
    for (int n; (n = reader_.PeekToken()) >= 0;) {
      std::string token(static_cast<size_t>(n) + 1, '?');
      EXPECT_EQ(reader_.PeekToken(token.data()), n);
      EXPECT_EQ(token[static_cast<size_t>(n)], '\0');
      token.resize(static_cast<size_t>(n));
      tokens.push_back(token);
      EXPECT_FALSE(reader_.MatchToken());
    }
    return tokens;
  }

  CTokenReader reader_;
};

TEST_F(TokenReaderTest, LexicalRules) {
  const std::string x1024(1024, 'x');
  struct Case {
    const char* name;
    std::string file;
    Tokens tokens;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"comments and blank lines only", "# one\n\n   \t\n  # two\n", {}},
      {"word, quoted name, brace", "domain \"Corp Net\" {\n", {"domain", "Corp Net", "{"}},
      {"comment against a word", "word#comment\n", {"word"}},
      {"comment after a blank", "word # comment \"x\"\n", {"word"}},
      {"comment inside quotes", "\"ab#cd\" ef\n", {"ab"}},
      {"quoted token then more", "\"ab\"cd\n", {"ab", "cd"}},
      {"quote never closed", "\"runs to the end  \n", {"runs to the end  "}},
      {"empty quoted token", "\"\"\n", {""}},
      {"two empty quoted tokens", "\"\"\"\"\n", {"", ""}},
      {"quote inside a word", "a\"b c\n", {"a\"b", "c"}},
      {"braces against words", "{a b}\n", {"{a", "b}"}},
      {"no other specials", "x=1,y ;\n", {"x=1,y", ";"}},
      {"tab and carriage return are blanks", "\ta\tb\r c\r\n", {"a", "b", "c"}},
      {"lone carriage return inside a line", "a\rb\n", {"a", "b"}},
      {"CR LF line ends", "a\r\nb\r\n", {"a", "b"}},
      {"form feed is no blank", "a\fb\n", {"a\fb"}},
      {"line ends separate tokens", "a\nb\n\nc\n", {"a", "b", "c"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"only line without line feed", "a b c", {"a", "b", "c"}},
      {"byte-order mark at the start",
       "\xEF\xBB\xBF"
       "DOMInterval 0\n",
       {"DOMInterval", "0"}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {}},
      {"byte-order mark elsewhere is text",
       "a\n\xEF\xBB\xBF"
       "b\n",
       {"a",
        "\xEF\xBB\xBF"
        "b"}},
      {"long line cut at 1024", std::string(1500, 'x') + "\nnext\n", {x1024, "next"}},
      {"cut inside a token",
       std::string(1020, 'x') + " abcdef\nnext\n",
       {std::string(1020, 'x'), "abc", "next"}},
      {"exactly 1024 characters", x1024 + "\nnext\n", {x1024, "next"}},
      {"long last line without line feed", std::string(1100, 'x'), {x1024}},
      {"NUL ends the line's text", std::string("ab\0cd ef\nnext\n", 14), {"ab", "next"}},
      {"bytes above 127", "\xe9t\xe9 \xff\n", {"\xe9t\xe9", "\xff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith(c.file);
    EXPECT_EQ(Drain(), c.tokens);
  }
}

TEST_F(TokenReaderTest, TokensKnowTheirLines) {
  // Comment and blank lines count; a long line is one line; so is a last
  // line without a line feed.
  OpenWith("# head\n\na b\r\n" + std::string(1500, 'x') + "\n  c # d\ne");
  std::vector<std::pair<std::string, int>> got;
  while (const CTokenReader::Token* token = reader_.Peek()) {
    got.emplace_back(token->text.substr(0, 3), token->line);
    reader_.MatchToken();
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"a", 3}, {"b", 3}, {"xxx", 4}, {"c", 5}, {"e", 6}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(reader_.LastLine(), 6);
}

TEST_F(TokenReaderTest, EndOfInputIsSticky) {
  OpenWith("a\n");
  EXPECT_TRUE(reader_.MatchToken("a"));
  char buffer[8] = "junk";
  EXPECT_EQ(reader_.PeekToken(buffer), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(reader_.PeekToken(), -1);
  EXPECT_FALSE(reader_.MatchToken());
  EXPECT_FALSE(reader_.MatchToken("a"));
  int32_t i = 5;
  bool b = false;
  std::optional<std::string> s = "kept?";
  EXPECT_FALSE(reader_.ReadInt("a", &i));
  EXPECT_FALSE(reader_.ReadBool("a", &b));
  EXPECT_FALSE(reader_.ReadString("a", &s));
  EXPECT_EQ(i, 5);
  EXPECT_FALSE(s.has_value());
}

TEST_F(TokenReaderTest, OpenFailsAndReopenDiscardsPendingTokens) {
  EXPECT_FALSE(reader_.Open(dir_.PathOf("missing.conf")));
  EXPECT_EQ(reader_.PeekToken(), -1);
  EXPECT_FALSE(reader_.Open(""));

  OpenWith("first line\n");
  EXPECT_TRUE(reader_.MatchToken("first"));  // "line" is pending
  ASSERT_TRUE(reader_.Open(dir_.Write("other.txt", "other\n")));
  EXPECT_EQ(Drain(), Tokens{"other"});
  // A failed open leaves no file: the end is reported.
  EXPECT_FALSE(reader_.Open(dir_.PathOf("missing.conf")));
  EXPECT_EQ(reader_.PeekToken(), -1);
}

TEST_F(TokenReaderTest, MatchTokenConsumesEvenOnMismatch) {
  OpenWith("Keyword keyword next\n");
  EXPECT_FALSE(reader_.MatchToken("keyword"));
  EXPECT_TRUE(reader_.MatchToken("keyword"));
  EXPECT_FALSE(reader_.MatchToken("nex"));
  EXPECT_EQ(reader_.PeekToken(), -1);
}

TEST_F(TokenReaderTest, ReadIntConversions) {
  const int32_t kUnchanged = 12345;
  struct Case {
    std::string value;
    bool ok;
    int32_t result;
  };
  const Case cases[] = {
      {"42", true, 42},
      {"-42", true, -42},
      {"+7", true, 7},
      {"12abc", true, 12},
      {"0x10", true, 0},
      {"\" 5\"", true, 5},
      {"2147483647", true, std::numeric_limits<int32_t>::max()},
      {"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {"99999999999", true, std::numeric_limits<int32_t>::max()},
      {"-99999999999", true, std::numeric_limits<int32_t>::min()},
      {"abc", false, kUnchanged},
      {"-", false, kUnchanged},
      {"+-1", false, kUnchanged},
      {"\"\"", false, kUnchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    OpenWith("Key " + c.value + " after\n");
    int32_t value = kUnchanged;
    EXPECT_EQ(reader_.ReadInt("Key", &value), c.ok);
    EXPECT_EQ(value, c.result);
    // A value read is consumed; one that does not read stays the next token.
    EXPECT_EQ(Drain().size(), c.ok ? 1u : 2u);
  }
}

TEST_F(TokenReaderTest, ReadIntAcrossLinesAndFailures) {
  OpenWith("DOMInterval\n\n# the value:\n  60\nOther 1\nLast\n");
  int32_t value = 0;
  EXPECT_TRUE(reader_.ReadInt("DOMInterval", &value));
  EXPECT_EQ(value, 60);
  EXPECT_FALSE(reader_.ReadInt("Wrong", &value));  // consumes "Other"
  EXPECT_EQ(value, 60);
  EXPECT_TRUE(reader_.MatchToken("1"));
  EXPECT_FALSE(reader_.ReadInt("Last", &value));  // keyword matches, no value
  EXPECT_FALSE(reader_.ReadInt(nullptr, &value));
  EXPECT_EQ(value, 60);
}

TEST_F(TokenReaderTest, ReadBoolAcceptsTrueInAnyLetterCase) {
  OpenWith("A TRUE B True C true D 1 E FALSE\n");
  const char* keys[] = {"A", "B", "C", "D", "E"};
  const bool expected[] = {true, true, true, false, false};
  for (int i = 0; i < 5; ++i) {
    bool value = !expected[i];
    EXPECT_TRUE(reader_.ReadBool(keys[i], &value)) << keys[i];
    EXPECT_EQ(value, expected[i]) << keys[i];
  }
  bool value = true;
  EXPECT_FALSE(reader_.ReadBool("F", &value));
  EXPECT_TRUE(value);
}

TEST_F(TokenReaderTest, ReadString) {
  OpenWith("Mode \"two words\" Mode\n");
  std::optional<std::string> value;
  EXPECT_TRUE(reader_.ReadString("Mode", &value));
  EXPECT_EQ(value, "two words");
  EXPECT_FALSE(reader_.ReadString("Mode", &value));  // keyword, then the end
  EXPECT_FALSE(value.has_value());
  value = "old";
  OpenWith("Other x\n");
  EXPECT_FALSE(reader_.ReadString("Mode", &value));
  EXPECT_FALSE(value.has_value());
}

}  // namespace
}  // namespace lumisto
