#include "backup_service/backup_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "backup_service/backup_test_machine.h"
#include "backup_service/next_backup_time.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using backup_test::BackupMachine;
using backup_test::kDataFolder;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A local clock that the test sets, and that may move on by itself when
// the scheduler asks for a backup.
class SetClock : public LocalClock {
 public:
  LocalTime Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void Set(const LocalTime& time) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = time;
  }

 private:
  std::mutex mutex_;
  LocalTime now_;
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
        *files_, set_clock_, kDataFolder, stop_, reschedule_, [this] {
          ++backups_;
          if (on_backup_) on_backup_();
        });
    thread_ = std::thread([this] { scheduler_->Run(); });
  }
  void StopScheduler() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
  }

  SetClock set_clock_;
  Event stop_{Event::ResetMode::kManual};
  Event reschedule_{Event::ResetMode::kAuto};
  std::atomic<int> backups_{0};
  std::function<void()> on_backup_;
  std::unique_ptr<BackupScheduler> scheduler_;
  std::thread thread_;
};

// A start in the scheduled minute: the timer fires at once, one backup is
// asked for, and the scheduler waits for the minute to pass before it
// arms the next day, so that the same minute never fires twice.
TEST_F(BackupSchedulerTest, FiresInTheScheduledMinuteThenArmsTheNextDay) {
  WriteSchedule("on\r\n0\r\n22\r\n127\r\n\r\n");
  set_clock_.Set(Monday(22, 0, 30));
  on_backup_ = [this] { set_clock_.Set(Monday(22, 1, 0)); };
  StartScheduler();
  EXPECT_TRUE(NextBecomes(Count(Tuesday(22, 0, 0))));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(backups_.load(), 1);
}

TEST_F(BackupSchedulerTest, ArmsTheNextScheduledDay) {
  // Mondays only, after the time on a Monday: a week later.
  WriteSchedule("on\r\n15\r\n9\r\n2\r\n\r\n");
  set_clock_.Set(Monday(10, 0, 0));
  StartScheduler();
  EXPECT_TRUE(NextBecomes(Count(LocalTime{2007, 1, 15, 1, 9, 15, 0})));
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
    set_clock_.Set(Monday(22, 0, 10));
    StartScheduler();
    EXPECT_TRUE(NextBecomes(0));
    std::this_thread::sleep_for(milliseconds(300));
    StopScheduler();
    EXPECT_EQ(backups_.load(), 0);
  }
}

TEST_F(BackupSchedulerTest, NeverGivenAScheduleStaysUnarmed) {
  set_clock_.Set(Monday(22, 0, 10));
  StartScheduler();
  std::this_thread::sleep_for(milliseconds(300));
  StopScheduler();
  EXPECT_EQ(Next(), -1);
  EXPECT_EQ(backups_.load(), 0);
}

// A time on file without a schedule file: armed from the defaults (22:00,
// every day).
TEST_F(BackupSchedulerTest, TimeOnFileArmsTheDefaultSchedule) {
  WriteNext(Count(Monday(1, 0, 0)));
  set_clock_.Set(Monday(21, 0, 0));
  StartScheduler();
  EXPECT_TRUE(NextBecomes(Count(Monday(22, 0, 0))));
}

TEST_F(BackupSchedulerTest, RescheduleReadsTheScheduleAgain) {
  WriteSchedule("on\r\n0\r\n22\r\n127\r\n\r\n");
  set_clock_.Set(Monday(10, 0, 0));
  StartScheduler();
  ASSERT_TRUE(NextBecomes(Count(Monday(22, 0, 0))));

  WriteSchedule("on\r\n30\r\n6\r\n127\r\n\r\n");
  reschedule_.Set();
  EXPECT_TRUE(NextBecomes(Count(Tuesday(6, 30, 0))));

  // A file that does not parse keeps the schedule it had.
  WriteSchedule("On\r\n30\r\n6\r\n127\r\n\r\n");
  set_clock_.Set(Monday(11, 0, 0));
  reschedule_.Set();
  std::this_thread::sleep_for(milliseconds(300));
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
  set_clock_.Set(Monday(22, 0, 30));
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
