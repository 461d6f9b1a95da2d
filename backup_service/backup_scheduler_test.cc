#include "backup_service/backup_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "backup_service/backup_test_machine.h"
#include "backup_service/next_backup_time.h"
#include "backup_service/scheduler_timer.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using backup_test::BackupMachine;
using backup_test::kDataFolder;
using std::chrono::duration_cast;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The scheduler's clock and timer, both driven by the test: the time
// stands still until the test moves it on, and the timer fires when the
// time reaches its due time.
class DrivenTime : public LocalClock, public SchedulerTimer {
 public:
  LocalTime Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return LocalTimeAfter(start_, duration_cast<seconds>(elapsed_));
  }
  void Set(milliseconds delay) override {
    std::lock_guard<std::mutex> lock(mutex_);
    fired_.Reset();
    ++sets_;
    delay_ = delay;
    due_ = elapsed_ + delay;
    armed_ = true;
    FireIfDueLocked();
    armed_changed_.notify_all();
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }
  Waitable& waitable() override { return fired_; }

  // Sets the time; only while the scheduler does not run.
  void SetTime(const LocalTime& time) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_ = time;
    elapsed_ = milliseconds(0);
  }
  // Moves the time on, firing the timer when its time has come.
  void Advance(milliseconds by) {
    std::lock_guard<std::mutex> lock(mutex_);
    elapsed_ += by;
    FireIfDueLocked();
  }
  // Waits at most 10 seconds for the timer to be armed for `delay` and not
  // yet fired.
  bool ArmedFor(milliseconds delay) {
    std::unique_lock<std::mutex> lock(mutex_);
    return armed_changed_.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return armed_ && delay_ == delay; });
  }
  int sets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sets_;
  }

 private:
  void FireIfDueLocked() {
    if (!armed_ || elapsed_ < due_) return;
    armed_ = false;
    fired_.Set();
  }

  std::mutex mutex_;
  std::condition_variable armed_changed_;
  LocalTime start_;
  milliseconds elapsed_{0};
  bool armed_ = false;
  milliseconds due_{0};
  milliseconds delay_{0};
  int sets_ = 0;
  Event fired_{Event::ResetMode::kAuto};
};

// Monday 8 January 2007.
LocalTime Monday(int hour, int minute, int second) {
  return LocalTime{2007, 1, 8, 1, hour, minute, second};
}
LocalTime Tuesday(int hour, int minute, int second) {
  return LocalTime{2007, 1, 9, 2, hour, minute, second};
}
int64_t Count(const LocalTime& time) { return *LocalFileTime(time); }

class BackupSchedulerTest : public BackupMachine {
 protected:
  void TearDown() override {
    StopScheduler();
    BackupMachine::TearDown();
  }

  void WriteSchedule(const std::string& text) {
    std::ofstream(data_ / "schedConfig.txt", std::ios::binary | std::ios::trunc)
        << text;
  }
  void WriteNext(int64_t next_time) {
    std::ofstream(data_ / "nextBackup.txt", std::ios::binary | std::ios::trunc)
        << next_time << "\r\n";
  }
  // What "nextBackup.txt" says now; -1 when there is no such file.
  int64_t Next() {
    if (!fs::exists(data_ / "nextBackup.txt")) return -1;
    NextBackupFile file(*files_, kDataFolder);
    return file.next_time();
  }
  // Waits at most 10 seconds for "nextBackup.txt" to say `expected`.
  bool NextBecomes(int64_t expected) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (steady_clock::now() < deadline) {
      if (Next() == expected) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  void StartScheduler() {
    scheduler_ = std::make_unique<BackupScheduler>(
        *files_, time_, time_, kDataFolder, stop_, reschedule_, [this] {
          ++backups_;
          if (on_backup_) on_backup_();
        });
    thread_ = std::thread([this] { scheduler_->Run(); });
  }
  void StopScheduler() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
  }

  DrivenTime time_;
  Event stop_{Event::ResetMode::kManual};
  Event reschedule_{Event::ResetMode::kAuto};
  std::atomic<int> backups_{0};
  std::function<void()> on_backup_;
  std::unique_ptr<BackupScheduler> scheduler_;
  std::thread thread_;
};

// The scheduler waits for the minute of a backup to pass in steps of this.
constexpr milliseconds kRetryStep(BackupScheduler::kRetryWaitMs);

// A start in the scheduled minute: the timer fires at once, one backup is
// asked for, and the scheduler waits for the minute to pass before it
// arms the next day, so that the same minute never fires twice.
TEST_F(BackupSchedulerTest, FiresInTheScheduledMinuteThenArmsTheNextDay) {
  WriteSchedule("on\r\n0\r\n22\r\n127\r\n\r\n");
  time_.SetTime(Monday(22, 0, 30));
  StartScheduler();
  ASSERT_TRUE(time_.ArmedFor(kRetryStep));
  EXPECT_EQ(backups_.load(), 1);
  // Still in the minute: it looks again, and asks for nothing more.
  for (int step = 0; step < 2; ++step) {
    time_.Advance(kRetryStep);
    ASSERT_TRUE(time_.ArmedFor(kRetryStep));
  }
  EXPECT_EQ(Next(), Count(Monday(22, 0, 30)));
  // 22:01:00: the next day's 22:00, 23 hours and 59 minutes away.
  time_.Advance(seconds(28));
  EXPECT_TRUE(time_.ArmedFor(hours(24) - std::chrono::minutes(1)));
  EXPECT_EQ(Next(), Count(Tuesday(22, 0, 0)));
  EXPECT_EQ(backups_.load(), 1);
}

// An armed timer fires when the scheduled time comes, not before.
TEST_F(BackupSchedulerTest, FiresWhenTheArmedTimeComes) {
  WriteSchedule("on\r\n0\r\n22\r\n127\r\n\r\n");
  time_.SetTime(Monday(21, 58, 0));
  StartScheduler();
  ASSERT_TRUE(time_.ArmedFor(std::chrono::minutes(2)));
  EXPECT_EQ(Next(), Count(Monday(22, 0, 0)));
  time_.Advance(seconds(119));
  EXPECT_EQ(backups_.load(), 0);
  time_.Advance(seconds(1));
  ASSERT_TRUE(time_.ArmedFor(kRetryStep));
  EXPECT_EQ(backups_.load(), 1);
  time_.Advance(seconds(60));
  EXPECT_TRUE(time_.ArmedFor(hours(24) - std::chrono::minutes(1)));
  EXPECT_EQ(Next(), Count(Tuesday(22, 0, 0)));
  EXPECT_EQ(backups_.load(), 1);
}

TEST_F(BackupSchedulerTest, ArmsTheNextScheduledDay) {
  // Mondays only, after the time on a Monday: a week later.
  WriteSchedule("on\r\n15\r\n9\r\n2\r\n\r\n");
  time_.SetTime(Monday(10, 0, 0));
  StartScheduler();
  EXPECT_TRUE(time_.ArmedFor(hours(7 * 24) - std::chrono::minutes(45)));
  EXPECT_EQ(Next(), Count(LocalTime{2007, 1, 15, 1, 9, 15, 0}));
  EXPECT_EQ(backups_.load(), 0);
}

// A schedule that is off, or on without a day, arms nothing and clears the
// time the manager application shows.
TEST_F(BackupSchedulerTest, ScheduleWithoutATimeIsNeverArmed) {
  for (const std::string& text : {std::string("off\r\n0\r\n22\r\n127\r\n\r\n"),
                                  std::string("on\r\n0\r\n22\r\n0\r\n\r\n")}) {
    SCOPED_TRACE(text);
    stop_.Reset();
    WriteSchedule(text);
    WriteNext(Count(Monday(22, 0, 0)));
    time_.SetTime(Monday(22, 0, 10));
    StartScheduler();
    EXPECT_TRUE(NextBecomes(0));
    StopScheduler();
    EXPECT_EQ(time_.sets(), 0);
    EXPECT_EQ(backups_.load(), 0);
  }
}

TEST_F(BackupSchedulerTest, NeverGivenAScheduleStaysUnarmed) {
  time_.SetTime(Monday(22, 0, 10));
  StartScheduler();
  std::this_thread::sleep_for(milliseconds(300));
  StopScheduler();
  EXPECT_EQ(Next(), -1);
  EXPECT_EQ(time_.sets(), 0);
  EXPECT_EQ(backups_.load(), 0);
}

// A time on file without a schedule file: armed from the defaults (22:00,
// every day).
TEST_F(BackupSchedulerTest, TimeOnFileArmsTheDefaultSchedule) {
  WriteNext(Count(Monday(1, 0, 0)));
  time_.SetTime(Monday(21, 0, 0));
  StartScheduler();
  EXPECT_TRUE(time_.ArmedFor(hours(1)));
  EXPECT_EQ(Next(), Count(Monday(22, 0, 0)));
}

TEST_F(BackupSchedulerTest, RescheduleReadsTheScheduleAgain) {
  WriteSchedule("on\r\n0\r\n22\r\n127\r\n\r\n");
  time_.SetTime(Monday(10, 0, 0));
  StartScheduler();
  ASSERT_TRUE(time_.ArmedFor(hours(12)));
  EXPECT_EQ(Next(), Count(Monday(22, 0, 0)));

  WriteSchedule("on\r\n30\r\n6\r\n127\r\n\r\n");
  reschedule_.Set();
  ASSERT_TRUE(time_.ArmedFor(hours(20) + std::chrono::minutes(30)));
  EXPECT_EQ(Next(), Count(Tuesday(6, 30, 0)));

  // A file that does not parse keeps the schedule it had.
  WriteSchedule("On\r\n30\r\n6\r\n127\r\n\r\n");
  time_.Advance(hours(1));
  reschedule_.Set();
  ASSERT_TRUE(time_.ArmedFor(hours(19) + std::chrono::minutes(30)));
  EXPECT_EQ(Next(), Count(Tuesday(6, 30, 0)));

  // Switched off: the armed time is withdrawn.
  WriteSchedule("off\r\n30\r\n6\r\n127\r\n\r\n");
  reschedule_.Set();
  EXPECT_TRUE(NextBecomes(0));
  EXPECT_EQ(backups_.load(), 0);
}

// In the scheduled minute the clock does not move on: a stop still ends
// the thread at once, not after the minute.
TEST_F(BackupSchedulerTest, StopEndsTheWaitForTheMinuteToPass) {
  WriteSchedule("on\r\n0\r\n22\r\n127\r\n\r\n");
  time_.SetTime(Monday(22, 0, 30));
  Event asked(Event::ResetMode::kManual);
  on_backup_ = [&] { asked.Set(); };
  StartScheduler();
  ASSERT_TRUE(asked.Wait(10000));
  const auto start = steady_clock::now();
  StopScheduler();
  EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
  EXPECT_EQ(backups_.load(), 1);
}

}  // namespace
}  // namespace korvex
