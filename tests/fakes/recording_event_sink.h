// An event sink for tests: keeps every reported event in order.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/event_sink.h"

namespace lumisto::testing {

struct RecordedEvent {
  int type;
  std::string text;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingEventSink : public EventSink {
 public:
  void LogEvent(EventType type, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back({type, text});
  }
  std::vector<RecordedEvent> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> texts;
    for (const auto& e : events_) texts.push_back(e.text);
    return texts;
  }
  // How many events carry exactly this text.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& e : events_) n += (e.text == text);
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

}  // namespace lumisto::testing
