// A service control manager for tests: records every status report and lets
// the test send controls to the registered handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_control.h"

namespace lumisto::testing {

class FakeServiceControl : public platform::ServiceControl {
 public:
  ~FakeServiceControl() override {
    if (atRegistration_.joinable()) atRegistration_.join();
  }
  // Runs the service main on the calling thread.
  bool StartServiceCtrlDispatcher(const char* name,
                                  platform::ServiceMainFunction serviceMain) override {
    if (failDispatcher) return false;
    (void)name;
    char arg0[] = "Lumisto";
    char* argv[] = {arg0, nullptr};
    serviceMain(1, argv);
    if (atRegistration_.joinable()) atRegistration_.join();
    return true;
  }
  // With controlAtRegistration set, the control is sent from a thread of its
  // own the moment the handler is registered, and registration returns once
  // the handler has run or a fifth of a second has passed, whichever comes
  // first: a handler that does not wait for its service main runs before
  // the handle is returned.
  platform::ServiceStatusHandle RegisterServiceCtrlHandler(
      const char* name, platform::ServiceHandlerFunction handler) override {
    (void)name;
    if (failRegistration) return 0;
    std::unique_lock<std::mutex> lock(mu_);
    handler_ = std::move(handler);
    if (controlAtRegistration != 0) {
      atRegistration_ = std::thread([this, handler = handler_] {
        handler(controlAtRegistration);
        std::lock_guard<std::mutex> done(mu_);
        handledAtRegistration_ = true;
        cv_.notify_all();
      });
      cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return handledAtRegistration_; });
    }
    return 42;
  }
  bool SetServiceStatus(platform::ServiceStatusHandle handle,
                        const platform::ServiceStatus& status) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (handle != 42) {
      ++rejected_;
      return false;
    }
    reports_.push_back(status);
    cv_.notify_all();
    return failReportNumber != static_cast<int>(reports_.size());
  }

  bool StopReachesAStartingService() const override { return stopReachesStarting; }

  void SendControl(uint32_t control) {
    platform::ServiceHandlerFunction handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      handler = handler_;
    }
    if (handler) handler(control);
  }
  // The words of every report, in order.
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> texts;
    for (const auto& r : reports_) texts.push_back(r.text);
    return texts;
  }
  // Blocks until a report of `state` (and with these words, when given) has
  // been made.
  void WaitForState(uint32_t state, const std::string& text = "") {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] {
      for (const auto& r : reports_)
        if (r.currentState == state && (text.empty() || r.text == text)) return true;
      return false;
    });
  }
  std::vector<platform::ServiceStatus> Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  // Reports made with a handle that registration did not return.
  int RejectedReports() {
    std::lock_guard<std::mutex> lock(mu_);
    return rejected_;
  }

  bool failDispatcher = false;
  bool failRegistration = false;
  int failReportNumber = 0;            // 1-based report that fails; 0 none
  uint32_t controlAtRegistration = 0;  // 0: none
  // false: as the Windows service control manager, which sends no stop to
  // a starting service (the fake still delivers what a test sends).
  bool stopReachesStarting = true;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  platform::ServiceHandlerFunction handler_;
  std::vector<platform::ServiceStatus> reports_;
  int rejected_ = 0;
  // Joined when the service main has returned.
  std::thread atRegistration_;
  bool handledAtRegistration_ = false;
};

}  // namespace lumisto::testing
