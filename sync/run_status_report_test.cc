/*
 * Tests the report's timing against a manual clock. The writer parses each text back into a
 * RunStatus and collects it, so a test can count the writes and inspect the last one; wall_ is
 * read at every write, so moving it moves updated.
 */
#include "sync/run_status_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/manual_clock.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;

class RunStatusReportTest : public ::testing::Test {
 protected:
  RunStatusReportTest()
      : report_(
            clock_, [this] { return wall_; },
            [this](const std::string& text) {
              RunStatus status;
              ParseRunStatus(text, &status);
              written_.push_back(status);
            }) {}

  korvex::testing::ManualClock clock_;
  int64_t wall_ = 1718000000;
  std::vector<RunStatus> written_;
  RunStatusReport report_;
};

TEST_F(RunStatusReportTest, ChangesOfStateAreWrittenAtOnce) {
  report_.SetState(RunState::kPlanning);
  report_.SetState(RunState::kCopying);
  report_.Change([](RunStatus& status) { status.drive = L"E"; });
  ASSERT_EQ(written_.size(), 3u);
  EXPECT_EQ(written_[1].state, RunState::kCopying);
  EXPECT_EQ(written_[2].drive, L"E");
  EXPECT_EQ(written_[2].started, 1718000000);
}

// The first write is the SetState at 0 ms. The five Work calls come at 0 to 400 ms, within a
// second of it, so all five stay pending.
TEST_F(RunStatusReportTest, WorkIsWrittenAtMostOnceASecond) {
  report_.SetState(RunState::kCopying);
  for (int i = 1; i <= 5; ++i) {
    report_.Work([i](RunStatus& status) { status.percent = i * 10; });
    clock_.Advance(milliseconds(100));
  }
  EXPECT_EQ(written_.size(), 1u) << "work within the second was written";
  report_.FlushIfDue();
  EXPECT_EQ(written_.size(), 1u);

  // The clock is now at 1000 ms (5 × 100 + 500), a full interval after the write at 0, so
  // FlushIfDue writes the pending percent of 50.
  clock_.Advance(milliseconds(500));
  wall_ += 1;
  report_.FlushIfDue();
  ASSERT_EQ(written_.size(), 2u);
  EXPECT_EQ(written_.back().percent, 50u);
  EXPECT_EQ(written_.back().updated, 1718000001);
  report_.FlushIfDue();
  EXPECT_EQ(written_.size(), 2u) << "nothing new, nothing written";

  // Work a second after the last write goes out at once; a change of
  // state takes what work left unwritten along.
  clock_.Advance(milliseconds(1000));
  report_.Work([](RunStatus& status) { status.percent = 60; });
  EXPECT_EQ(written_.size(), 3u);
  report_.Work([](RunStatus& status) { status.percent = 70; });
  report_.SetState(RunState::kIdle);
  ASSERT_EQ(written_.size(), 4u);
  EXPECT_EQ(written_.back().percent, 70u);
  EXPECT_EQ(report_.Snapshot(), written_.back());
}

}  // namespace
}  // namespace korvex
