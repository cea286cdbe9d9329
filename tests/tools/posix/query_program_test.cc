// lumisto-query as a POSIX shell runs it: through pipes and redirections,
// its exit status read by the shell.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace lumisto::peer {
namespace {

// The installed program, through a shell pipe.
TEST(QueryProgram, EncodeThenDecodeThroughAPipe) {
  std::string dir = ::testing::TempDir();
  std::string input = dir + "lumisto-query-in.txt";
  std::string output = dir + "lumisto-query-out.txt";
  {
    std::ofstream f(input, std::ios::binary);
    for (int i = 0; i < 100000; ++i) f << "CORP\\user" << i << "\r\n";
  }
  std::string bin = std::string(LUMISTO_BIN_DIR) + "/lumisto-query";
  std::string cmd = bin + " encode < " + input + " | " + bin + " decode > " + output;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream a(input, std::ios::binary), b(output, std::ios::binary);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  EXPECT_EQ(sa.str(), sb.str());

  EXPECT_EQ(WEXITSTATUS(std::system((bin + " --bogus ping 2>/dev/null").c_str())), 2);
  EXPECT_EQ(
      WEXITSTATUS(std::system(("printf 'crp1.0\\0000' | " + bin + " decode 2>/dev/null").c_str())),
      3);
}

}  // namespace
}  // namespace lumisto::peer
