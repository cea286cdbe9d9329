/*
 * Checks how events become log lines and how the POSIX event log behaves. FormatEventLine turns a
 * time in seconds, an event type and a message into one tab-separated line. PosixEventLog, written
 * through an EventLogReporter from several threads at once, must keep each event whole on its own
 * line. A report made through a source that failed to register returns false.
 */
#include "platform/posix/event_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/event_sink.h"
#include "platform/event_log_reporter.h"

namespace lumisto {
namespace {

TEST(FormatEventLine, OneLinePerEventWithEscapes) {
  // Backslash, newline, carriage return and tab are written as two-character escapes, so a message
  // never spans lines. The time is the UTC instant the seconds count from 1970. Types 1, 2 and 4
  // are named ERROR, WARNING and INFORMATION.
  EXPECT_EQ(platform::FormatEventLine(0, 1, "a\\b\nc\rd\te"),
            "1970-01-01T00:00:00Z\tERROR\ta\\\\b\\nc\\rd\\te\n");
  EXPECT_EQ(platform::FormatEventLine(1797222103, 2, "w"), "2026-12-14T04:21:43Z\tWARNING\tw\n");
  // An empty message still gives a whole line, ending in the tab before the message and the
  // newline.
  EXPECT_EQ(platform::FormatEventLine(0, 4, ""), "1970-01-01T00:00:00Z\tINFORMATION\t\n");
}

TEST(PosixEventLog, ConcurrentEventsNeverShareALine) {
  std::string path = ::testing::TempDir() + "lumisto_events_test.log";
  std::remove(path.c_str());
  platform::PosixEventLog log(path, /*useSyslog=*/false);
  platform::EventLogReporter reporter(log);
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string text = "thread " + std::to_string(t) + " says\nhello " + std::string(300, 'x');
      for (int i = 0; i < kEach; ++i) reporter.LogEvent(kEventWarning, text);
    });
  }
  for (auto& t : threads) t.join();

  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    // Every line must have this exact length: 20 characters of time, a tab, 7 of WARNING, a tab,
    // then the text with its newline escaped to two characters. Thread numbers 0 to 7 are one
    // digit each, so all texts are the same size, and two writes mixed together would change the
    // length.
    ASSERT_EQ(line.size(), 20u + 1 + 7 + 1 + std::string("thread 0 says\\nhello ").size() + 300)
        << line;
    EXPECT_NE(line.find("\tWARNING\tthread "), std::string::npos);
  }
  EXPECT_EQ(lines, kThreads * kEach);
  std::remove(path.c_str());
}

TEST(PosixEventLog, UnregisteredSourceLosesMessageQuietly) {
  platform::PosixEventLog log("", false);
  // With no file and no syslog, registering the source gives 0, and a report through handle 0 is
  // refused.
  EXPECT_EQ(log.RegisterEventSource("remote", kEventSourceName), 0u);
  EXPECT_FALSE(log.ReportEvent(0, 1, 0, 0, "lost"));
}

}  // namespace
}  // namespace lumisto
