// What a replacement keeps of the file it replaces: its mode and, where the
// process may give them, its owner and group. An administrator who could
// read or edit a file the agent rewrites still can afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/file_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::platform {
namespace {

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A file's permission bits as ls and chmod write them.
std::string ModeOf(const std::string& path) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(StatOf(path).st_mode & 07777));
  return text;
}
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

bool Replace(FileSystem& files, const std::string& path, const std::string& text) {
  return files.ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(PosixFileSystemModes, AReplacedFileKeepsItsMode) {
  testing::TempDir dir;
  PosixFileSystem files;
  ScopedUmask umask(077);  // would make any new file 0600
  for (mode_t mode : {0600, 0640, 0644, 0664, 0444, 0604}) {
    SCOPED_TRACE(Octal(mode));
    const std::string path = dir.Write("file" + std::to_string(mode), "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(Replace(files, path, "new"));
    EXPECT_EQ(ModeOf(path), Octal(mode));
    std::vector<uint8_t> content;
    ASSERT_EQ(files.ReadFile(path, &content), FileReadResult::kOk);
    EXPECT_EQ(std::string(content.begin(), content.end()), "new");
  }
}

// A temporary file left behind by an earlier run, with a mode of its own,
// changes nothing.
TEST(PosixFileSystemModes, ANewFileIsReadableByAllLessTheUmask) {
  testing::TempDir dir;
  PosixFileSystem files;
  struct Case {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + Octal(c.umask));
    for (bool leftover : {false, true}) {
      const std::string path = dir.PathOf("new" + std::to_string(c.umask) + (leftover ? "l" : ""));
      if (leftover) {
        dir.Write("new" + std::to_string(c.umask) + "l.tmp", "half");
        ASSERT_EQ(::chmod(TemporaryPathFor(path).c_str(), 0600), 0);
      }
      ScopedUmask umask(c.umask);
      ASSERT_TRUE(Replace(files, path, "text"));
      EXPECT_EQ(ModeOf(path), Octal(c.mode));
      EXPECT_NE(::access(TemporaryPathFor(path).c_str(), F_OK), 0);
    }
  }
}

TEST(PosixFileSystemModes, AReplacedFileKeepsItsOwnerAndGroupWhereTheProcessMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  testing::TempDir dir;
  PosixFileSystem files;
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  const std::string path = dir.Write("owned", "old");
  ASSERT_EQ(::chown(path.c_str(), nobody, nogroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(Replace(files, path, "new"));
  struct stat st = StatOf(path);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_gid, nogroup);
  EXPECT_EQ(ModeOf(path), "0640");
}

}  // namespace
}  // namespace lumisto::platform
