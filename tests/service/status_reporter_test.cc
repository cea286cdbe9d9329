// The protocol with the service manager, on the fake service control.
#include "service/status_reporter.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_service_control.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto {
namespace {

class StatusReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(reporter_.Register("KORVANE Lumisto")); }

  testing::FakeServiceControl scm_;
  testing::RecordingEventSink events_;
  StatusReporter reporter_{scm_, events_};
};

// Stopped after a stop is a clean stop; after a failure, a failure of the
// service's own with its code, so that the service manager's recovery and
// its "terminated with an error" event see it.
TEST_F(StatusReporterTest, StoppedCarriesTheExitCode) {
  struct Case {
    ExitCode code;
    uint32_t win32;
    const char* text;
  } cases[] = {
      {ExitCode::kSuccess, 0, "stopped"},
      {ExitCode::kRegistry, 1066,
       "stopped: no installation directory in the registry (exit status 78)"},
      {ExitCode::kNetworkSystem, 1066,
       "stopped: the network system could not be started (exit status 69)"},
      {ExitCode::kResources, 1066,
       "stopped: a thread or the stop event could not be made (exit status 71)"},
      {ExitCode::kPort, 1066, "stopped: the agent port could not be bound (exit status 75)"},
      {ExitCode::kServiceManager, 1066,
       "stopped: the service manager could not be told (exit status 76)"},
  };
  for (const Case& c : cases) {
    reporter_.ReportStopped(c.code);
    platform::ServiceStatus stopped = scm_.Reports().back();
    EXPECT_EQ(stopped.currentState, platform::kServiceStopped);
    EXPECT_EQ(stopped.win32ExitCode, c.win32);
    EXPECT_EQ(stopped.serviceSpecificExitCode, static_cast<uint32_t>(c.code));
    EXPECT_EQ(stopped.checkPoint, 0u);
    EXPECT_EQ(stopped.text, c.text);
  }
}

// Every stop control sets the event, even one that came before the event
// was made, and is reported with the time the stop may take; start-up
// reports nothing after it.
TEST_F(StatusReporterTest, StopsSetTheEventAndEndStartUpReports) {
  for (uint32_t control : {platform::kServiceControlStop, platform::kServiceControlShutdown,
                           platform::kServiceControlPreshutdown}) {
    SCOPED_TRACE(control);
    testing::FakeServiceControl scm;
    StatusReporter reporter(scm, events_);
    ASSERT_TRUE(reporter.Register("KORVANE Lumisto"));
    EXPECT_EQ(reporter.ReportStarting("one", 3000), StatusReporter::Outcome::kGoOn);
    scm.SendControl(control);
    platform::ManualResetEvent event;
    reporter.SetStopEvent(&event);
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(reporter.StopRequested());
    EXPECT_EQ(reporter.StopCode(), ExitCode::kSuccess);
    EXPECT_EQ(reporter.ReportStarting("two", 3000), StatusReporter::Outcome::kStopRequested);
    EXPECT_EQ(reporter.ReportRunning(), StatusReporter::Outcome::kStopRequested);
    auto reports = scm.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].currentState, platform::kServiceStopPending);
    EXPECT_EQ(reports[1].waitHint, kStopWaitHintMs);
    EXPECT_EQ(reports[1].checkPoint, 2u);
    EXPECT_EQ(reports[1].text, "stopping");
  }
}

// A failure from inside stops the service with its code; a stop control
// that follows does not make it a clean stop.
TEST_F(StatusReporterTest, TheFirstReasonToStopStands) {
  platform::ManualResetEvent event;
  reporter_.SetStopEvent(&event);
  reporter_.StopOnFailure(ExitCode::kPort);
  EXPECT_TRUE(event.IsSet());
  scm_.SendControl(platform::kServiceControlStop);
  EXPECT_EQ(reporter_.StopCode(), ExitCode::kPort);
}

// Where the manager hands a stop to a starting service, a wait is one more
// start-pending report; where it does not, the service reports running
// (accepting the stop) and stays so until start-up is done.
TEST_F(StatusReporterTest, AWaitIsReportedAsRunningWhereStartingServicesGetNoStop) {
  for (bool reaches : {true, false}) {
    SCOPED_TRACE(reaches);
    testing::FakeServiceControl scm;
    scm.stopReachesStarting = reaches;
    StatusReporter reporter(scm, events_);
    ASSERT_TRUE(reporter.Register("KORVANE Lumisto"));
    reporter.ReportStarting("one", 3000);
    EXPECT_EQ(reporter.ReportWaitingToStart("boot delay", 23000), StatusReporter::Outcome::kGoOn);
    EXPECT_EQ(reporter.ReportStarting("three", 3000), StatusReporter::Outcome::kGoOn);
    EXPECT_EQ(reporter.ReportRunning(), StatusReporter::Outcome::kGoOn);

    std::vector<uint32_t> states;
    for (const auto& r : scm.Reports()) states.push_back(r.currentState);
    using platform::kServiceRunning;
    using platform::kServiceStartPending;
    const std::vector<uint32_t> expected =
        reaches ? std::vector<uint32_t>{kServiceStartPending, kServiceStartPending,
                                        kServiceStartPending, kServiceRunning}
                : std::vector<uint32_t>{kServiceStartPending, kServiceRunning, kServiceRunning};
    EXPECT_EQ(states, expected);
    platform::ServiceStatus wait = scm.Reports()[1];
    EXPECT_EQ(wait.text, "starting: boot delay");
    EXPECT_EQ(wait.controlsAccepted & platform::kServiceAcceptStop,
              reaches ? 0u : platform::kServiceAcceptStop);
    EXPECT_EQ(wait.waitHint, reaches ? 23000u : 0u);
    EXPECT_EQ(scm.Reports().back().text, "running");
  }
}

TEST_F(StatusReporterTest, AFailedReportIsReportedAsAnEvent) {
  scm_.failReportNumber = 1;
  EXPECT_EQ(reporter_.ReportStarting("one", 3000), StatusReporter::Outcome::kReportFailed);
  EXPECT_EQ(events_.Events(),
            (std::vector<testing::RecordedEvent>{{4, "SetServiceStatus failed."}}));
}

}  // namespace
}  // namespace lumisto
