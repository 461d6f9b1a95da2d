#include "sync/run_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <future>
#include <memory>
#include <string>

#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "platform/testing/manual_clock.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;

class RunMonitorTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    store_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*store_);
  }
  void TearDown() override {
    clock_->RunFree();
    monitor_.reset();
    registry_.reset();
    store_.reset();
    MachineRootTest::TearDown();
  }

  void Set(uint32_t state, const std::wstring& drive) {
    ASSERT_EQ(registry_->WriteSyncNumber(kSyncStateValue, state),
              kErrorSuccess);
    ASSERT_EQ(registry_->WriteSyncString(kActiveDriveValue, drive),
              kErrorSuccess);
  }
  void Start() {
    monitor_ = std::make_unique<RunMonitor>(*registry_, *clock_, flags_,
                                            [this] { ++ticks_; });
    ASSERT_TRUE(clock_->WaitForSleepers(1));
  }
  // Lets one second pass and waits until the monitor sleeps again.
  void Second() {
    clock_->Advance(RunMonitor::kPollInterval);
    ASSERT_TRUE(clock_->WaitForSleepers(1));
  }

  std::unique_ptr<korvex::testing::ManualClock> clock_ =
      std::make_unique<korvex::testing::ManualClock>();
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<SyncRegistry> registry_;
  SyncRunFlags flags_;
  std::atomic<int> ticks_{0};
  std::unique_ptr<RunMonitor> monitor_;
};

TEST_F(RunMonitorTest, QuietSecondsGrowWhileTheRunMayGoOn) {
  Set(1, L"E");
  Start();
  EXPECT_EQ(flags_.idle_seconds, 0) << "it looked before a second passed";
  for (int i = 0; i < 3; ++i) Second();
  EXPECT_EQ(flags_.idle_seconds, 3);
  EXPECT_FALSE(flags_.Stopped());
  EXPECT_EQ(ticks_, 3);
}

// Any state but 1, and any drive text that names no drive, stops the run
// within a second; the stop stays when the values come back.
TEST_F(RunMonitorTest, TheRegistryStopsTheRunForGood) {
  struct Case {
    uint32_t state;
    const wchar_t* drive;
  };
  const Case cases[] = {
      {0, L"E"}, {2, L"E"}, {1, L"0"}, {1, L""}, {1, L"EF"}, {1, L"1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " +
                 std::string(c.drive, c.drive + std::wcslen(c.drive)));
    flags_.stop = 0;
    flags_.idle_seconds = 5;
    Set(c.state, c.drive);
    Start();
    Second();
    EXPECT_TRUE(flags_.Stopped());
    EXPECT_EQ(flags_.idle_seconds, -1);
    Set(1, L"E");
    Second();
    EXPECT_TRUE(flags_.Stopped());
    EXPECT_EQ(flags_.idle_seconds, -1);
    clock_->RunFree();
    monitor_.reset();
    clock_ = std::make_unique<korvex::testing::ManualClock>();
  }
}

// A stop from elsewhere (a signal) is not undone by the next quiet second.
TEST_F(RunMonitorTest, AStopFromElsewhereStays) {
  Set(1, L"E");
  Start();
  Second();
  flags_.RequestStop();
  Second();
  EXPECT_TRUE(flags_.Stopped());
  EXPECT_EQ(flags_.idle_seconds, -1);
}

// The end of the program waits for the end of the monitor: it must not
// wait out the second under way, nor look once more.
TEST_F(RunMonitorTest, EndingItCutsTheSecondShort) {
  Set(1, L"E");
  Start();
  Second();
  std::future<void> ended =
      std::async(std::launch::async, [this] { monitor_.reset(); });
  if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    clock_->RunFree();
    FAIL() << "it waited for the second to pass";
  }
  EXPECT_EQ(clock_->Sleepers(), 0u);
  EXPECT_EQ(ticks_, 1);
  EXPECT_EQ(flags_.idle_seconds, 1);
}

}  // namespace
}  // namespace korvex
