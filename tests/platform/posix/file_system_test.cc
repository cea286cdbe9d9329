// What the POSIX file system does with paths that are not regular files.
#include "platform/posix/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tests/fakes/temp_dir.h"

namespace lumisto::platform {
namespace {

// A FIFO at a data file's path (the simulated network, say) must not hold
// the reader until some process writes to it: only regular files are read.
TEST(PosixFileSystem, OnlyRegularFilesAreReadAndNothingWaits) {
  testing::TempDir dir("files");
  const std::string fifo = dir.PathOf("network.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.PathOf("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  PosixFileSystem files;
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : {Case{fifo, "Not a regular file"}, Case{folder, "Is a directory"},
                        Case{"/dev/null", "Not a regular file"}}) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> content{1};
    std::string reason;
    auto read =
        std::async(std::launch::async, [&] { return files.ReadFile(c.path, &content, &reason); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits for a writer";
      // Release it: a writer opens the other end.
      int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(read.get(), FileReadResult::kCannotOpen);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_TRUE(files.Stamp(fifo).exists);
}

}  // namespace
}  // namespace lumisto::platform
