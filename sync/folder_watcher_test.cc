/*
 * Drives a FolderWatcher against a scripted change notification and a manual clock, with a change
 * queue that holds only 4 notices. Each case starts the watcher through StartWatching, which
 * consumes the start-up rescan. It then delivers reads through the scripted watch and polls
 * reads() or State() until the thread has handled them. Only then does it check the queue, the run
 * flags and the last-change time.
 */
#include "sync/folder_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/testing/manual_clock.h"
#include "platform/testing/scripted_directory_watch.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;

constexpr wchar_t kFolder[] = L"C:\\Data";

class FolderWatcherTest : public ::testing::Test {
 protected:
  FolderWatcherParts Parts() {
    // The empty braces give a default WatchFilter.
    return {notification_, queue_, flags_, clock_, last_change_, {}};
  }

  // Starts the watcher and waits for its first rescan request, which
  // comes once the watch is in place.
  void StartWatching(FolderWatcher& watcher) {
    watcher.Start();
    watch_ = notification_.WatchOf(kFolder);
    ASSERT_NE(watch_, nullptr);
    // Run requests this rescan only after the watch is in place. Taking it here leaves each case
    // counting only its own rescans.
    ASSERT_TRUE(WaitFor([&] { return queue_.HasRescans(); }));
    queue_.TakeRescans();
  }

  // Polls every 1 ms for at most 10 s and returns false on timeout, so a stuck thread fails the
  // assertion instead of hanging the run.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  korvex::testing::ScriptedChangeNotification notification_;
  korvex::testing::ManualClock clock_;
  // The queue holds 4 notices, so the burst of 6 below overflows it.
  ChangeQueue queue_{4};
  SyncRunFlags flags_;
  // This starts at the clock's initial time, so the 7000 ms advance makes a later match prove that
  // Handle stored the new time.
  LastChange last_change_{clock_.Now()};
  korvex::testing::ScriptedDirectoryWatch* watch_ = nullptr;
};

TEST_F(FolderWatcherTest, ChangesAreQueuedAndResetTheQuiet) {
  FolderWatcher watcher(3, kFolder, Parts());
  ASSERT_NO_FATAL_FAILURE(StartWatching(watcher));
  // A positive value, so the change below must reset it to 0.
  flags_.idle_seconds = 5;
  clock_.Advance(milliseconds(7000));
  watch_->Deliver({{WatchAction::kRenamed, L"C:\\Data\\b", L"C:\\Data\\a"}});
  ASSERT_TRUE(WaitFor([&] { return watcher.reads() == 1; }));
  EXPECT_EQ(queue_.TakeAll(),
            (std::vector<ChangeNotice>{
                {WatchAction::kRenamed, L"C:\\Data\\b", L"C:\\Data\\a", 3}}));
  EXPECT_EQ(flags_.idle_seconds.load(), 0);
  EXPECT_EQ(last_change_.Get(), clock_.Now());
  watcher.Stop();
}

// A change that comes while the run stops must not take the stop back.
TEST_F(FolderWatcherTest, AStopStaysAStop) {
  FolderWatcher watcher(0, kFolder, Parts());
  ASSERT_NO_FATAL_FAILURE(StartWatching(watcher));
  // The stop leaves idle_seconds at -1; the compare-exchange loop in Handle must not turn that
  // into 0.
  flags_.RequestStop();
  watch_->Deliver({{WatchAction::kAdded, L"C:\\Data\\a", {}}});
  ASSERT_TRUE(WaitFor([&] { return watcher.reads() == 1; }));
  EXPECT_EQ(flags_.idle_seconds.load(), -1);
  watcher.Stop();
}

// Overflowing the queue, or a read that lost changes, marks the entry for
// a rescan.
TEST_F(FolderWatcherTest, LostChangesAskForARescan) {
  FolderWatcher watcher(1, kFolder, Parts());
  ASSERT_NO_FATAL_FAILURE(StartWatching(watcher));
  std::vector<WatchChange> burst;
  // With 6 changes and room for 4, exactly 4 are kept, and the overflow yields a single rescan
  // with the queue's own reason.
  for (int i = 0; i < 6; ++i) {
    burst.push_back(
        {WatchAction::kAdded, L"C:\\Data\\f" + std::to_wstring(i), {}});
  }
  watch_->Deliver(burst);
  ASSERT_TRUE(WaitFor([&] { return watcher.reads() == 1; }));
  EXPECT_EQ(queue_.size(), 4u);
  std::vector<RescanRequest> rescans = queue_.TakeRescans();
  ASSERT_EQ(rescans.size(), 1u);
  EXPECT_EQ(rescans[0].entry, 1u);
  EXPECT_EQ(rescans[0].why, L"the change queue was full");

  // A read with no changes but with rescan set only requests a rescan, carrying the read's why
  // text.
  WatchRead overflow;
  overflow.rescan = true;
  overflow.why = L"overflowed";
  watch_->Deliver(std::move(overflow));
  ASSERT_TRUE(WaitFor([&] { return watcher.reads() == 2; }));
  rescans = queue_.TakeRescans();
  ASSERT_EQ(rescans.size(), 1u);
  EXPECT_EQ(rescans[0].why, L"overflowed");
  watcher.Stop();
}

// After the queue is closed nothing more gets in.
TEST_F(FolderWatcherTest, NothingIsPushedAfterTheClose) {
  FolderWatcher watcher(0, kFolder, Parts());
  ASSERT_NO_FATAL_FAILURE(StartWatching(watcher));
  queue_.Close();
  watch_->Deliver({{WatchAction::kAdded, L"C:\\Data\\a", {}}});
  // Stop joins the thread, so after it the read has either been dropped by the closed-queue check
  // or never been read. In both cases pushed() stays 0.
  watcher.Stop();
  EXPECT_EQ(queue_.size(), 0u);
  EXPECT_EQ(queue_.pushed(), 0u);
}

TEST_F(FolderWatcherTest, AFolderThatCannotBeWatchedIsShownSo) {
  // The expected message carries this error through to_wstring. No rescan follows, because Run
  // ends before requesting one.
  notification_.Refuse(kFolder, kErrorAccessDenied);
  FolderWatcher watcher(0, kFolder, Parts());
  watcher.Start();
  ASSERT_TRUE(WaitFor([&] { return watcher.State().ended; }));
  EXPECT_FALSE(watcher.State().watching);
  EXPECT_EQ(watcher.State().why_not, L"cannot be watched (error 5)");
  EXPECT_FALSE(queue_.HasRescans());
  watcher.Stop();
}

// A stop right after the start, before the watch is in place, ends the
// thread too.
TEST_F(FolderWatcherTest, AStopRightAfterTheStartEndsIt) {
  // Repeated so that Stop lands at different points of Run's setup. The case passes only if every
  // join returns.
  for (int i = 0; i < 20; ++i) {
    FolderWatcher watcher(0, kFolder, Parts());
    watcher.Start();
    watcher.Stop();
  }
}

TEST_F(FolderWatcherTest, TheFolderGoneEndsTheWatcher) {
  FolderWatcher watcher(0, kFolder, Parts());
  ASSERT_NO_FATAL_FAILURE(StartWatching(watcher));
  WatchRead gone;
  // An ended read makes Run call End with "the folder is gone" and return.
  gone.ended = true;
  watch_->Deliver(std::move(gone));
  ASSERT_TRUE(WaitFor([&] { return watcher.State().ended; }));
  EXPECT_EQ(watcher.State().why_not, L"the folder is gone");
  watcher.Stop();
}

}  // namespace
}  // namespace korvex
