#include "sync/pass_progress.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST_F(PassProgressTest, PercentOfEachOperationThenHundred) {
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < 4; ++i) {
    progress_->BeforeOp(i, 4, L"C:\\Data\\f" + std::to_wstring(i));
    seen.push_back(Percent());
  }
  progress_->Complete(L"C:\\Data\\f3");
  seen.push_back(Percent());
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 25, 50, 75, 100}));
}

// The name is written at most every 100 ms, and the last one at the end
// whatever the pace.
TEST_F(PassProgressTest, FileNameAtMostTenTimesASecondAndForTheLast) {
  progress_->BeforeOp(0, 3, L"E:\\KorSync\\Data\\first.txt");
  EXPECT_EQ(Name(), L"first.txt");
  clock_.Advance(milliseconds(99));
  progress_->BeforeOp(1, 3, L"E:\\KorSync\\Data\\second.txt");
  EXPECT_EQ(Name(), L"first.txt");
  clock_.Advance(milliseconds(1));
  progress_->BeforeOp(2, 3, L"E:\\KorSync\\Data\\third.txt");
  EXPECT_EQ(Name(), L"third.txt");
  progress_->Complete(L"E:\\KorSync\\Data\\last.txt");
  EXPECT_EQ(Name(), L"last.txt");
  EXPECT_EQ(Percent(), 100u);
}

TEST_F(PassProgressTest, EmptyQueueEndsAtHundredWithNoName) {
  registry_->WriteSyncString(kSyncnowFilenameValue, L"left.txt");
  progress_->Complete(L"");
  EXPECT_EQ(Percent(), 100u);
  EXPECT_EQ(Name(), L"");
}

}  // namespace
}  // namespace korvex
