#include "sync/pass_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "platform/testing/manual_clock.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;

class PassProgressTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    settings_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*settings_);
    progress_ = std::make_unique<PassProgress>(*registry_, clock_);
  }
  void TearDown() override {
    progress_.reset();
    registry_.reset();
    settings_.reset();
    MachineRootTest::TearDown();
  }

  uint32_t Percent() { return registry_->ReadSyncNumber(kSyncnowPercentValue); }
  std::wstring Name() {
    return registry_->ReadSyncString(kSyncnowFilenameValue);
  }

  testing::ManualClock clock_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<SyncRegistry> registry_;
  std::unique_ptr<PassProgress> progress_;
};

// Operations far enough apart each write their percentage.
TEST_F(PassProgressTest, PercentOfEachOperationThenHundred) {
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < 4; ++i) {
    progress_->BeforeOp(i, 4, L"C:\\Data\\f" + std::to_wstring(i));
    seen.push_back(Percent());
    clock_.Advance(PassProgress::kWriteInterval);
  }
  progress_->Complete(L"C:\\Data\\f3");
  seen.push_back(Percent());
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 25, 50, 75, 100}));
}

// Operations that follow each other quickly: the store gets the values of
// the operation under way at most every 250 ms, never one ahead of it, and
// the end's whatever the pace.
TEST_F(PassProgressTest, WritesAtMostEveryQuarterSecondAndTheEnd) {
  struct Step {
    int advance_ms;  // before the operation
    uint32_t percent;
    const wchar_t* name;
  };
  const Step steps[] = {
      {0, 0, L"f0.txt"},     // the first at once
      {100, 0, L"f0.txt"},   // held back
      {149, 0, L"f0.txt"},   // held back: 249 ms
      {1, 30, L"f3.txt"},    // 250 ms: the one under way
      {249, 30, L"f3.txt"},  // held back
      {0, 30, L"f3.txt"},    // held back
      {250, 60, L"f6.txt"},
  };
  const size_t count = 10;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(i);
    clock_.Advance(milliseconds(step.advance_ms));
    progress_->BeforeOp(i, count,
                        L"E:\\KorSync\\Data\\f" + std::to_wstring(i) + L".txt");
    EXPECT_EQ(Percent(), step.percent);
    EXPECT_EQ(Name(), step.name);
    EXPECT_EQ(progress_->percent(), static_cast<int>(step.percent));
  }
  progress_->Complete(L"E:\\KorSync\\Data\\last.txt");
  EXPECT_EQ(Name(), L"last.txt");
  EXPECT_EQ(Percent(), 100u);
}

// A pass that stops before its end leaves what it held back for the
// operation it stopped at, not the last paced value.
TEST_F(PassProgressTest, FlushWritesWhatThePaceHeldBack) {
  progress_->BeforeOp(0, 4, L"C:\\Data\\a.txt");
  progress_->BeforeOp(1, 4, L"C:\\Data\\b.txt");
  progress_->BeforeOp(2, 4, L"C:\\Data\\c.txt");
  EXPECT_EQ(Percent(), 0u);
  progress_->Flush();
  EXPECT_EQ(Percent(), 50u);
  EXPECT_EQ(Name(), L"c.txt");
  EXPECT_EQ(progress_->percent(), 50);
  // Nothing held back: a flush writes nothing.
  registry_->WriteSyncString(kSyncnowFilenameValue, L"other");
  progress_->Flush();
  EXPECT_EQ(Name(), L"other");
}

// A new pass writes its first values at once, even right after the last
// pass's end and when they equal what was written before.
TEST_F(PassProgressTest, ANewPassWritesAtOnce) {
  progress_->BeforeOp(0, 2, L"C:\\Data\\a.txt");
  progress_->Complete(L"C:\\Data\\b.txt");
  registry_->WriteSyncNumber(kSyncnowPercentValue, 7);
  registry_->WriteSyncString(kSyncnowFilenameValue, L"other");
  progress_->Reset();
  progress_->BeforeOp(0, 2, L"C:\\Data\\b.txt");
  EXPECT_EQ(Percent(), 0u);
  EXPECT_EQ(Name(), L"b.txt");
}

TEST_F(PassProgressTest, EmptyQueueEndsAtHundredWithNoName) {
  registry_->WriteSyncString(kSyncnowFilenameValue, L"left.txt");
  progress_->Complete(L"");
  EXPECT_EQ(Percent(), 100u);
  EXPECT_EQ(Name(), L"");
}

}  // namespace
}  // namespace korvex
