// The watch loop from notifications to the drive: a scripted watch hands
// the notifications over, the loop runs on a clock the test moves, and the
// drive is a real folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/manual_clock.h"
#include "platform/testing/scripted_directory_watch.h"
#include "sync/sync_engine_test_fixture.h"
#include "sync/watch_loop.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr wchar_t kEntry[] = L"C:\\Data";

WatchChange Added(const std::wstring& rel) {
  return {WatchAction::kAdded, std::wstring(kEntry) + L"\\" + rel, {}};
}
WatchChange Removed(const std::wstring& rel) {
  return {WatchAction::kRemoved, std::wstring(kEntry) + L"\\" + rel, {}};
}
WatchChange Modified(const std::wstring& rel) {
  return {WatchAction::kModified, std::wstring(kEntry) + L"\\" + rel, {}};
}
WatchChange Renamed(const std::wstring& from, const std::wstring& to) {
  return {WatchAction::kRenamed, std::wstring(kEntry) + L"\\" + to,
          std::wstring(kEntry) + L"\\" + from};
}

class WatchLoopChangesTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    SyncEngineTest::SetUp();
    fs::create_directories(Pc());
    fs::create_directories(Drive());
    Use({kEntry});
  }

  void TearDown() override {
    clock_.RunFree();
    if (!flags_.Stopped()) flags_.RequestStop();
    if (end_.valid()) end_.wait();
    loop_.reset();
    SyncEngineTest::TearDown();
  }

  fs::path Pc() const { return c_ / "Data"; }
  fs::path Drive() const { return e_ / "KorSync/Data"; }

  // Starts the loop on a thread of its own and lets the rescan that
  // follows the watches' start pass, so that each case starts quiet.
  void Start(size_t queue_limit = kChangeQueueLimit) {
    loop_ = std::make_unique<WatchLoop>(
        flags_, clock_, [] { return true; },
        WatchParts{.engine = engine_.get(),
                   .notification = &notification_,
                   .entries = {kEntry},
                   .sync_wait_time = 2,
                   .table_size = 1024,
                   .queue_limit = queue_limit,
                   .report = [this](const WatchReport& report) {
                     {
                       std::lock_guard<std::mutex> lock(report_mutex_);
                       last_report_ = report;
                     }
                     if (report.applied) {
                       copied_ += report.applied->copied;
                       removed_ += report.applied->removed;
                       rescans_ += report.applied->rescans;
                     }
                   }});
    end_ = std::async(std::launch::async, [this] { return loop_->Run(); });
    watch_ = notification_.WatchOf(kEntry);
    ASSERT_NE(watch_, nullptr);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    // The rescan is asked for once the watch is in place, on the watcher's
    // thread.
    for (int i = 0; i < 1000 && rescans_.load() == 0; ++i) {
      ++start_turns_;
      Turn();
      std::this_thread::sleep_for(milliseconds(2));
    }
    ASSERT_EQ(rescans_.load(), 1u);
    copied_ = 0;
    removed_ = 0;
  }

  void Deliver(std::vector<WatchChange> changes) {
    const uint64_t before = loop_->ReadsHandled();
    watch_->Deliver(std::move(changes));
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (loop_->ReadsHandled() == before &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_GT(loop_->ReadsHandled(), before);
  }

  // One second on the loop's clock, and the loop's turn that follows.
  void Turn(milliseconds step = milliseconds(1000)) {
    clock_.Advance(step);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
  }

  korvex::testing::ManualClock clock_;
  korvex::testing::ScriptedChangeNotification notification_;
  SyncRunFlags flags_;
  std::unique_ptr<WatchLoop> loop_;
  std::future<WatchEnd> end_;
  korvex::testing::ScriptedDirectoryWatch* watch_ = nullptr;
  std::atomic<uint64_t> copied_{0};
  std::atomic<uint64_t> removed_{0};
  std::atomic<uint64_t> rescans_{0};
  std::mutex report_mutex_;
  WatchReport last_report_;
  // The seconds that Start let pass.
  int start_turns_ = 0;
};

struct ChangeCase {
  const char* name;
  // PC and drive files before the notifications ("" content: none).
  std::map<std::string, std::string> pc;
  std::map<std::string, std::string> drive;
  std::vector<WatchChange> changes;
  // The drive one second later (renames are done by then), and after the
  // quiet time; "<none>" for a file that must not be there.
  std::map<std::string, std::string> drive_within_a_second;
  std::map<std::string, std::string> drive_after;
  uint64_t copies = 0;
};

class ChangeTableTest : public WatchLoopChangesTest,
                        public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTableTest, ReachesTheDriveAsTheUserLeftIt) {
  const ChangeCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const auto& [rel, content] : c.pc) Put(Pc() / rel, content);
  for (const auto& [rel, content] : c.drive) Put(Drive() / rel, content);
  ASSERT_NO_FATAL_FAILURE(Deliver(c.changes));
  Turn();
  for (const auto& [rel, content] : c.drive_within_a_second) {
    EXPECT_EQ(Read(Drive() / rel), content) << rel << " within a second";
  }
  EXPECT_EQ(copied_.load(), 0u) << "copied before the quiet time";
  Turn();
  EXPECT_EQ(copied_.load(), 0u) << "copied before the quiet time";
  Turn();
  for (const auto& [rel, content] : c.drive_after) {
    EXPECT_EQ(Read(Drive() / rel), content) << rel;
  }
  EXPECT_EQ(copied_.load(), c.copies);
  // Nothing more comes later.
  Turn();
  Turn();
  EXPECT_EQ(copied_.load(), c.copies);
  EXPECT_FALSE(fs::exists(Staging() / "Data"));
}

INSTANTIATE_TEST_SUITE_P(
    Notifications, ChangeTableTest,
    ::testing::Values(
        ChangeCase{
            "AddedThenModifiedThreeTimes",
            {{"a", "new"}},
            {},
            {Added(L"a"), Modified(L"a"), Modified(L"a"), Modified(L"a")},
            {{"a", "<none>"}},
            {{"a", "new"}},
            1},
        ChangeCase{"ModifiedThenRemoved",
                   {},
                   {{"a", "old"}},
                   {Modified(L"a"), Removed(L"a")},
                   {{"a", "old"}},
                   {{"a", "<none>"}},
                   0},
        ChangeCase{"RemovedThenAddedAgain",
                   {{"a", "new"}},
                   {{"a", "old"}},
                   {Removed(L"a"), Added(L"a")},
                   {{"a", "old"}},
                   {{"a", "new"}},
                   1},
        ChangeCase{"RenamedWithADriveCopy",
                   {{"b", "same"}},
                   {{"a", "same"}},
                   {Renamed(L"a", L"b")},
                   {{"a", "<none>"}, {"b", "same"}},
                   {{"a", "<none>"}, {"b", "same"}},
                   0},
        ChangeCase{"RenamedTwiceInARow",
                   {{"c", "same"}},
                   {{"a", "same"}},
                   {Renamed(L"a", L"b"), Renamed(L"b", L"c")},
                   {{"a", "<none>"}, {"b", "<none>"}, {"c", "same"}},
                   {{"a", "<none>"}, {"b", "<none>"}, {"c", "same"}},
                   0},
        ChangeCase{"RenamedWithoutADriveCopy",
                   {{"b", "new"}},
                   {},
                   {Renamed(L"a", L"b")},
                   {{"b", "<none>"}},
                   {{"b", "new"}},
                   1},
        ChangeCase{"RenamedToALeftOutName",
                   {{"a.tmp", "x"}},
                   {{"a", "x"}},
                   {Renamed(L"a", L"a.tmp")},
                   {{"a", "<none>"}, {"a.tmp", "<none>"}},
                   {{"a", "<none>"}, {"a.tmp", "<none>"}},
                   0},
        ChangeCase{"SavedThroughATemporaryAndARename",
                   {{"a", "new"}},
                   {{"a", "old"}, {"a.new", "new"}},
                   {Renamed(L"a.new", L"a")},
                   {{"a", "new"}, {"a.new", "<none>"}},
                   {{"a", "new"}, {"a.new", "<none>"}},
                   0},
        ChangeCase{"AnotherPathsModificationCounts",
                   {{"a", "new a"}, {"b", "new b"}},
                   {{"b", "old b"}},
                   {Added(L"a"), Modified(L"b")},
                   {{"a", "<none>"}, {"b", "old b"}},
                   {{"a", "new a"}, {"b", "new b"}},
                   2},
        ChangeCase{"AFolderMovedInComesWithItsFiles",
                   {{"d/1", "one"}, {"d/2", "two"}, {"d/sub/3", "three"}},
                   {},
                   {Added(L"d")},
                   {{"d/1", "<none>"}},
                   {{"d/1", "one"}, {"d/2", "two"}, {"d/sub/3", "three"}},
                   3},
        ChangeCase{"APendingChangeFollowsItsFolderRenamed",
                   {{"e/f", "new"}},
                   {{"d/f", "old"}},
                   {Modified(L"d\\f"), Renamed(L"d", L"e")},
                   {{"e/f", "old"}, {"d/f", "<none>"}},
                   {{"e/f", "new"}, {"d/f", "<none>"}},
                   1},
        ChangeCase{"ARemovalOfAPathThatIsThereCopiesIt",
                   {{"a", "live"}},
                   {{"a", "old"}},
                   {Removed(L"a")},
                   {{"a", "old"}},
                   {{"a", "live"}},
                   1}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
      return std::string(info.param.name);
    });

// Removals and copies reach the drive in the order they came: a group of
// copies closes before a removal.
TEST_F(WatchLoopChangesTest, ARemovalKeepsItsPlaceAmongTheCopies) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Put(Pc() / "x", "x");
  Put(Drive() / "gone", "old");
  ASSERT_NO_FATAL_FAILURE(
      Deliver({Added(L"x"), Removed(L"gone"), Added(L"y")}));
  Put(Pc() / "y", "y");
  for (int i = 0; i < 3; ++i) Turn();
  EXPECT_EQ(Read(Drive() / "x"), "x");
  EXPECT_EQ(Read(Drive() / "y"), "y");
  EXPECT_FALSE(fs::exists(Drive() / "gone"));
  EXPECT_EQ(removed_.load(), 1u);
}

// Every change pushes the apply back; without changes the apply comes
// after the quiet time, not before.
TEST_F(WatchLoopChangesTest, EachChangeStartsTheQuietTimeAgain) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Put(Pc() / "a", "1");
  for (int i = 0; i < 5; ++i) {
    ASSERT_NO_FATAL_FAILURE(Deliver({Modified(L"a")}));
    Turn();
    Turn();
    EXPECT_EQ(copied_.load(), 0u) << i;
  }
  Turn();
  EXPECT_EQ(copied_.load(), 1u);
}

// A wake that brought nothing (changes of left-out names never reach the
// queue) does not postpone the apply.
TEST_F(WatchLoopChangesTest, AReadWithoutChangesKeepsTheQuietTime) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Put(Pc() / "a", "1");
  ASSERT_NO_FATAL_FAILURE(Deliver({Added(L"a")}));
  Turn();
  Turn();
  ASSERT_NO_FATAL_FAILURE(Deliver({}));
  Turn();
  EXPECT_EQ(copied_.load(), 1u);
}

TEST_F(WatchLoopChangesTest, TheWatchLeavesOutWhatTheSyncLeavesOutByName) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const WatchFilter& filter = watch_->filter();
  ASSERT_TRUE(filter.leaves_out_name);
  for (const wchar_t* name : {L"~lock.docx", L"report.tmp", L"Thumbs.db"}) {
    EXPECT_TRUE(filter.leaves_out_name(name)) << name;
  }
  // A leading dot does not hide a name.
  for (const wchar_t* name : {L".git", L".config", L"a", L"notes.txt"}) {
    EXPECT_FALSE(filter.leaves_out_name(name)) << name;
  }
}

// A queue too small for a burst drops notifications; the entry's rescan
// brings every file all the same.
TEST_F(WatchLoopChangesTest, AFullQueueLeadsToARescanThatLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(Start(/*queue_limit=*/3));
  std::vector<WatchChange> burst;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i);
    Put(Pc() / name, name);
    burst.push_back(Added(std::wstring(name.begin(), name.end())));
  }
  ASSERT_NO_FATAL_FAILURE(Deliver(burst));
  for (int i = 0; i < 3; ++i) Turn();
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(Read(Drive() / name), name);
  }
  EXPECT_EQ(copied_.load(), 20u);
  EXPECT_EQ(rescans_.load(), 2u);
}

// An overflow reported by the watch is a rescan too.
TEST_F(WatchLoopChangesTest, AnOverflowLeadsToARescan) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Put(Pc() / "lost", "lost");
  WatchRead overflow;
  overflow.rescan = true;
  overflow.why = L"overflow";
  const uint64_t before = loop_->ReadsHandled();
  watch_->Deliver(std::move(overflow));
  while (loop_->ReadsHandled() == before)
    std::this_thread::sleep_for(milliseconds(1));
  for (int i = 0; i < 3; ++i) Turn();
  EXPECT_EQ(Read(Drive() / "lost"), "lost");
}

// An entry that could not be watched completely is looked over every
// minute, and the loop says why.
TEST_F(WatchLoopChangesTest, APartlyWatchedEntryIsRescannedEveryMinute) {
  ASSERT_NO_FATAL_FAILURE(Start());
  watch_->SetState({.folders = 7, .partly = true, .why_partly = L"limit"});
  Put(Pc() / "unseen", "unseen");
  ASSERT_LT(start_turns_, 58);
  for (int i = start_turns_; i < 58; ++i) Turn();
  EXPECT_FALSE(fs::exists(Drive() / "unseen"));
  for (int i = 0; i < 3; ++i) Turn();
  EXPECT_EQ(Read(Drive() / "unseen"), "unseen");
  EXPECT_EQ(rescans_.load(), 2u);
  std::lock_guard<std::mutex> lock(report_mutex_);
  ASSERT_EQ(last_report_.entries.size(), 1u);
  EXPECT_TRUE(last_report_.entries[0].partly);
  EXPECT_EQ(last_report_.entries[0].folders, 7u);
  EXPECT_EQ(last_report_.entries[0].why, L"limit");
}

// A stop ends the loop; what was pending is never applied, and the
// watcher threads are joined.
TEST_F(WatchLoopChangesTest, AStopLeavesPendingChangesUnapplied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Put(Pc() / "a", "new");
  ASSERT_NO_FATAL_FAILURE(Deliver({Added(L"a")}));
  Turn();
  flags_.RequestStop();
  clock_.Advance(milliseconds(1000));
  ASSERT_EQ(end_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(end_.get(), WatchEnd::kStopped);
  // Delivered after the end: nobody reads it.
  watch_ = nullptr;
  EXPECT_FALSE(fs::exists(Drive() / "a"));
}

}  // namespace
}  // namespace korvex
