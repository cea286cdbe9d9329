// lumisto-query's manual, as --help prints it and as the manual page the
// package installs has it: each documents every option and every command
// the parser takes, and no option the parser does not know.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tools/query_options.h"

namespace lumisto::peer {
namespace {

// The manual page as text: roff's escaped hyphens made plain.
std::string ManualPage() {
  std::ifstream in(std::string(LUMISTO_SOURCE_DIR) + "/doc/man/lumisto-query.1");
  std::stringstream s;
  s << in.rdbuf();
  return std::regex_replace(s.str(), std::regex(R"(\\-)"), "-");
}

std::set<std::string> OptionsNamedIn(const std::string& text) {
  std::set<std::string> names;
  std::regex option(R"(--[a-z][a-z-]*)");
  for (std::sregex_iterator i(text.begin(), text.end(), option), end; i != end; ++i)
    names.insert(i->str());
  return names;
}

// The text between two section headings.
std::string Section(const std::string& text, const std::string& from, const std::string& to) {
  size_t start = text.find(from);
  size_t end = text.find(to, start == std::string::npos ? 0 : start);
  if (start == std::string::npos || end == std::string::npos) return "";
  return text.substr(start, end - start);
}

TEST(QueryManual, HelpAndManualPageDocumentEveryOptionAndCommand) {
  const std::vector<std::string> options = QueryOptionNames();
  const std::set<std::string> known(options.begin(), options.end());
  struct Manual {
    const char* name;
    std::string text;
    std::string commands;  // the COMMANDS section
  } manuals[] = {
      {"--help", QueryUsage(), Section(QueryUsage(), "\nCOMMANDS\n", "\nOPTIONS\n")},
      {"lumisto-query.1", ManualPage(), Section(ManualPage(), ".SH COMMANDS", ".SH OPTIONS")},
  };
  for (const Manual& m : manuals) {
    SCOPED_TRACE(m.name);
    ASSERT_FALSE(m.commands.empty());
    std::set<std::string> named = OptionsNamedIn(m.text);
    named.erase("--name");  // "--name VALUE", how options are written
    EXPECT_EQ(named, known);
    for (const std::string& command : QueryCommandNames())
      EXPECT_TRUE(
          std::regex_search(m.commands, std::regex("(^|[^-a-z])" + command + "([^-a-z]|$)")))
          << command;
  }
}

}  // namespace
}  // namespace lumisto::peer
