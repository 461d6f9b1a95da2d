#include "backup_service/job_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backup_service/backup_test_machine.h"
#include "backup_service/cancel_exception.h"
#include "backup_service/device_status.h"
#include "backup_service/run_report.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using backup_test::BackupMachine;
using backup_test::kDataFolder;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// What the backup object was asked to do, one line per call, in order.
class CallLog {
 public:
  void Add(std::wstring line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  // Waits at most 10 seconds for `line` to have been written `times` times.
  bool WaitFor(const std::wstring& line, long times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::count(lines_.begin(), lines_.end(), line) >= times;
    });
  }
  std::vector<std::wstring> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::wstring> lines_;
};

// A backup object that writes down its calls. A run holds on while the
// gate is closed (30 seconds at most), checking for a cancel as the real
// walk does, and ends with "run cancelled" when one comes.
class RecordingJob : public BackupEngine {
 public:
  RecordingJob(BackupServices services, CallLog& log)
      : BackupEngine(std::move(services)), log_(log) {}

  bool SelectDevice(std::optional<std::wstring_view> destination) override {
    log_.Add(destination ? L"select " + std::wstring(*destination)
                         : L"select none");
    return true;
  }
  bool Run() override {
    log_.Add(L"run");
    try {
      CheckCancel();
      const auto deadline = steady_clock::now() + std::chrono::seconds(30);
      while (!gate_open_.load() && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
        CheckCancel();
      }
      log_.Add(L"run done");
    } catch (const CCancelExeption&) {
      log_.Add(L"run cancelled");
    }
    return body ? body() : true;
  }
  bool CloseInterruptedRun() override {
    ++closes;
    return interrupted.exchange(false);
  }
  bool TrimHistory(bool all) override {
    log_.Add(all ? L"trim all" : L"trim");
    return true;
  }
  bool CleanAllDrives() override {
    log_.Add(L"clean");
    return true;
  }
  void SetRemoveAll() override {
    int32_t expected = 0;
    remove_all_.compare_exchange_strong(expected, 1);
  }
  int32_t TakeRemoveAll() override {
    int32_t expected = 1;
    return remove_all_.compare_exchange_strong(expected, 0) ? 1 : 0;
  }

  void OpenGate() { gate_open_ = true; }
  void CloseGate() { gate_open_ = false; }

  // What the run does last: writes an outcome, fails, throws.
  std::function<bool()> body;
  // Whether CloseInterruptedRun finds a run to close, and its calls.
  std::atomic<bool> interrupted{false};
  std::atomic<int> closes{0};

 private:
  CallLog& log_;
  std::atomic<bool> gate_open_{true};
  std::atomic<int32_t> remove_all_{0};
};

// The served object, as far as the controller announces runs through it.
class RecordingAnnouncer : public CommandService {
 public:
  bool Announce(const CommandSignal& signal) override {
    std::lock_guard<std::mutex> lock(mutex_);
    signals_.push_back(signal);
    return true;
  }
  std::vector<CommandSignal> signals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return signals_;
  }

 private:
  std::mutex mutex_;
  std::vector<CommandSignal> signals_;
};

class RecordingEventLog : public EventLog {
 public:
  void ReportInformation(std::wstring_view, std::wstring_view) override {}
  void ReportError(std::wstring_view, std::wstring_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.emplace_back(text);
  }
  std::vector<std::wstring> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::wstring> errors_;
};

class QuietDebugOutput : public DebugOutput {
 public:
  void Write(std::wstring_view) override {}
};

class JobControllerTest : public BackupMachine {
 protected:
  void SetUp() override {
    BackupMachine::SetUp();
    // No scheduled backup may come in between.
    std::ofstream(data_ / "schedConfig.txt") << "off\r\n0\r\n22\r\n127\r\n";
  }
  void TearDown() override {
    controller_.reset();
    BackupMachine::TearDown();
  }

  // Made at the first call; `device_scan` tells which drives are attached
  // (none when empty).
  JobController& Controller(DeviceScan device_scan = {}) {
    if (!controller_) {
      auto job = std::make_unique<RecordingJob>(Services(), calls_);
      job_double_ = job.get();
      controller_ = std::make_unique<JobController>(
          JobControllerServices{.files = *files_,
                                .clock = clock_,
                                .event_log = event_log_,
                                .debug = debug_,
                                .data_folder = kDataFolder,
                                .device_scan = std::move(device_scan),
                                .computer_name = L"PC1",
                                .settings = &Services().settings},
          std::move(job));
    }
    return *controller_;
  }
  void Start() { ASSERT_EQ(Controller().Start(), kErrorSuccess); }

  uint32_t Count(std::wstring_view name) {
    uint32_t runs = 0;
    Services().settings.ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                                  name, &runs);
    return runs;
  }
  void SetStatusDword(std::wstring_view name, uint32_t value) {
    Services().settings.CreateKey(RegistryHive::kLocalMachine, kBackupStatusKey,
                                  nullptr);
    Services().settings.WriteDword(RegistryHive::kLocalMachine,
                                   kBackupStatusKey, name, value);
  }

  CallLog calls_;
  RecordingEventLog event_log_;
  QuietDebugOutput debug_;
  RecordingJob* job_double_ = nullptr;
  std::unique_ptr<JobController> controller_;
};

using Lines = std::vector<std::wstring>;

// While a backup runs, requests wait; they are then served one per wake
// in the order backup, settings, clean, and two backup requests give one
// more backup. Settings and clean share one argument slot, so both work on
// the destination that came last.
TEST_F(JobControllerTest, ServesWaitingRequestsInOrderOnePerKind) {
  Start();
  job_double_->CloseGate();
  Controller().Dispatch(L"");
  ASSERT_TRUE(calls_.WaitFor(L"run"));
  Controller().Dispatch(L"clean E:\\Korvex backup\\PC1");
  Controller().Dispatch(L"settings force_change E:\\Backups");
  Controller().Dispatch(L"");
  Controller().Dispatch(L"junk");
  job_double_->OpenGate();
  ASSERT_TRUE(calls_.WaitFor(L"clean"));
  Controller().Stop();
  EXPECT_EQ(calls_.lines(),
            (Lines{L"select none", L"run", L"run done", L"select none", L"run",
                   L"run done", L"select E:\\Backups", L"trim",
                   L"select E:\\Backups", L"clean"}));
  EXPECT_EQ(event_log_.errors(), Lines{});
}

// A stop during a backup cancels it; the requests that wait are dropped.
TEST_F(JobControllerTest, StopCancelsTheBackupAndEndsBothThreads) {
  Start();
  job_double_->CloseGate();
  Controller().Dispatch(L"");
  ASSERT_TRUE(calls_.WaitFor(L"run"));
  Controller().Dispatch(L"settings force_change E:\\Backups");
  const auto start = steady_clock::now();
  Controller().Stop();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(calls_.lines(), (Lines{L"select none", L"run", L"run cancelled"}));
}

// "cancel" reaches a running backup from the caller's thread; with no
// backup running it stays pending and ends the next one at its first
// checkpoint.
TEST_F(JobControllerTest, CancelEndsTheRunningOrTheNextBackup) {
  Start();
  job_double_->CloseGate();
  Controller().Dispatch(L"");
  ASSERT_TRUE(calls_.WaitFor(L"run"));
  Controller().Dispatch(L"cancel");
  ASSERT_TRUE(calls_.WaitFor(L"run cancelled"));

  job_double_->OpenGate();
  Controller().Dispatch(L"cancel");
  Controller().Dispatch(L"");
  ASSERT_TRUE(calls_.WaitFor(L"run cancelled", 2));
  Controller().Stop();
  EXPECT_EQ(calls_.lines(), (Lines{L"select none", L"run", L"run cancelled",
                                   L"select none", L"run", L"run cancelled"}));
}

// A client follows its run by the counts: the run is counted as started
// before it begins and as finished only after it has returned.
TEST_F(JobControllerTest, CountsBackupRunsStartedAndFinished) {
  auto count = [&](std::wstring_view name) {
    uint32_t runs = 0;
    Services().settings.ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                                  name, &runs);
    return runs;
  };
  Start();
  job_double_->CloseGate();
  Controller().Dispatch(L"");
  ASSERT_TRUE(calls_.WaitFor(L"run"));
  EXPECT_EQ(count(kRunsStartedValue), 1u);
  EXPECT_EQ(count(kRunsFinishedValue), 0u);
  job_double_->OpenGate();
  ASSERT_TRUE(calls_.WaitFor(L"run done"));
  Controller().Dispatch(L"settings force_change E:\\Backups");
  ASSERT_TRUE(calls_.WaitFor(L"trim"));
  Controller().Stop();
  EXPECT_EQ(count(kRunsStartedValue), 1u);
  EXPECT_EQ(count(kRunsFinishedValue), 1u);
}

TEST_F(JobControllerTest, SettingsWithCleanAllRemovesEveryLevel) {
  Start();
  Controller().Dispatch(L"settings clean_all E:\\Korvex backup\\PC1");
  ASSERT_TRUE(calls_.WaitFor(L"trim all"));
  Controller().Stop();
  EXPECT_EQ(calls_.lines(),
            (Lines{L"select E:\\Korvex backup\\PC1", L"trim all"}));
}

// Settings and clean commands whose destination names no drive folder do
// nothing, not even raise a remove-all for a later command, and say why.
TEST_F(JobControllerTest, DestinationThatNamesNoDriveFolderDoesNothing) {
  Start();
  const std::wstring commands[] = {
      L"settings force_change",
      L"settings force_change ",
      L"settings clean_all ",
      L"settings clean_all E",
      L"settings clean_all SER-NOT-ATTACHED\\Korvex backup",
      L"settings clean_all \\\\server\\share\\Korvex backup",
      L"settings clean_all E:\\..\\PC1",
      L"settings clean_all E:\\Korvex backup\\..",
      L"settings clean_all E:\\Korvex backup\\P|C",
      L"clean ",
      L"clean E",
      L"clean SER-NOT-ATTACHED\\Korvex backup",
      L"clean E:\\..",
  };
  for (const std::wstring& command : commands) Controller().Dispatch(command);
  EXPECT_EQ(event_log_.errors().size(), std::size(commands));

  Controller().Dispatch(L"settings force_change E:\\Backups");
  ASSERT_TRUE(calls_.WaitFor(L"trim"));
  Controller().Stop();
  EXPECT_EQ(calls_.lines(), (Lines{L"select E:\\Backups", L"trim"}));
}

// A destination named by the serial number of an attached drive is taken.
TEST_F(JobControllerTest, DestinationBySerialNumberOfAnAttachedDrive) {
  // The fixture's drives are SERE (E:) and SERF (F:).
  Controller(Services().device_scan);
  Start();
  Controller().Dispatch(L"settings force_change SERF\\Backups");
  ASSERT_TRUE(calls_.WaitFor(L"trim"));
  Controller().Stop();
  EXPECT_EQ(calls_.lines(), (Lines{L"select SERF\\Backups", L"trim"}));
}

// An instance that ended during a run left the counts apart and maybe the
// run's state: the next instance closes that run before it takes work, so
// that its own runs are counted under the numbers clients expect.
TEST_F(JobControllerTest, StartClosesTheRunAnEndedInstanceLeft) {
  struct Case {
    const char* name;
    uint32_t started, finished;
    bool interrupted;
    size_t errors;
  };
  for (const Case& c : {
           Case{"CountsAgree", 4, 4, false, 0},
           Case{"EndedDuringTheRun", 4, 3, true, 1},
           // Ended after the run wrote its outcome, before it was counted.
           Case{"EndedAfterTheOutcome", 4, 3, false, 0},
           Case{"CountsWrappedAround", 0, 0xFFFFFFFF, true, 1},
       }) {
    SCOPED_TRACE(c.name);
    SetStatusDword(kRunsStartedValue, c.started);
    SetStatusDword(kRunsFinishedValue, c.finished);
    Controller();
    job_double_->interrupted = c.interrupted;
    RecordingAnnouncer announcer;
    Controller().SetAnnouncer(&announcer);
    Start();
    EXPECT_EQ(job_double_->closes, 1);
    EXPECT_EQ(Count(kRunsFinishedValue), c.started);
    EXPECT_EQ(event_log_.errors().size(), c.errors);

    Controller().Dispatch(L"");
    ASSERT_TRUE(calls_.WaitFor(L"run done"));
    Controller().Stop();
    Controller().SetAnnouncer(nullptr);
    EXPECT_EQ(Count(kRunsStartedValue), c.started + 1);
    EXPECT_EQ(Count(kRunsFinishedValue), c.started + 1);
    ASSERT_FALSE(announcer.signals().empty());
    EXPECT_EQ(announcer.signals().front(), RunStartedSignal(c.started + 1));
    controller_.reset();
    calls_.Clear();
    event_log_.Clear();
  }
}

// Each run is announced when it starts and, once counted finished, with
// the outcome it wrote, so that a client gets its own run's outcome even
// when the next run has begun to overwrite the registry.
TEST_F(JobControllerTest, AnnouncesEachRunWithTheOutcomeItWrote) {
  struct Case {
    const char* name;
    std::function<bool()> body;
    RunReport report;
  };
  auto writes = [&](uint32_t status, std::wstring devices) {
    return [this, status, devices] {
      SetStatusDword(kLastBackupStatusValue, status);
      Services().settings.WriteString(RegistryHive::kLocalMachine,
                                      kBackupStatusKey, kFailedDevicesValue,
                                      devices);
      return true;
    };
  };
  for (const Case& c : {
           Case{"NoDeviceFailed",
                writes(0, L""),
                {.run = 1, .outcome = RunOutcome::kSucceeded}},
           Case{"ADeviceFailed",
                writes(1, L"E: SERE\n"),
                {.run = 1,
                .outcome = RunOutcome::kFailed,
                .failed_devices = L"E: SERE\n"}},
           // "LastBkStat" still says a device is under way.
           Case{"OutcomeNotWritten",
                writes(2, L"E: SERE\n"),
                {.run = 1, .outcome = RunOutcome::kNoResult}},
           Case{"NoBackupSet",
                [] { return false; },
                {.run = 1, .outcome = RunOutcome::kNoBackupSet}},
       }) {
    SCOPED_TRACE(c.name);
    Services().settings.DeleteKey(RegistryHive::kLocalMachine,
                                  kBackupStatusKey);
    Controller();
    job_double_->body = c.body;
    RecordingAnnouncer announcer;
    Controller().SetAnnouncer(&announcer);
    Start();
    Controller().Dispatch(L"");
    ASSERT_TRUE(calls_.WaitFor(L"run done"));
    Controller().Stop();
    EXPECT_EQ(announcer.signals(),
              (std::vector<CommandSignal>{RunStartedSignal(1),
                                          RunFinishedSignal(c.report)}));
    controller_.reset();
    calls_.Clear();
  }
}

// A run that throws still ends: counted finished, announced, closed like a
// run a stopped instance left, and the controller goes on serving.
TEST_F(JobControllerTest, RunThatThrowsIsCountedAndAnnouncedFinished) {
  Controller();
  // Only the first run throws. Decided inside the run, on the command
  // thread: the test must not change the body while a run may read it.
  job_double_->body = [runs = 0]() mutable -> bool {
    if (runs++ == 0) throw std::runtime_error("broken");
    return true;
  };
  RecordingAnnouncer announcer;
  Controller().SetAnnouncer(&announcer);
  Start();
  Controller().Dispatch(L"");
  ASSERT_TRUE(calls_.WaitFor(L"run done"));
  Controller().Dispatch(L"");
  ASSERT_TRUE(calls_.WaitFor(L"run done", 2));
  Controller().Stop();
  EXPECT_EQ(Count(kRunsStartedValue), 2u);
  EXPECT_EQ(Count(kRunsFinishedValue), 2u);
  // Once at the start, once for the run that threw.
  EXPECT_EQ(job_double_->closes, 2);
  const std::vector<CommandSignal> signals = announcer.signals();
  ASSERT_EQ(signals.size(), 4u);
  EXPECT_EQ(signals[1], RunFinishedSignal({.run = 1}));
  EXPECT_EQ(signals[3], RunFinishedSignal({.run = 2}));
  ASSERT_EQ(event_log_.errors().size(), 1u);
  EXPECT_NE(event_log_.errors()[0].find(L"broken"), std::wstring::npos);
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The nice values of this process's threads.
std::vector<int> ThreadNiceValues() {
  std::vector<int> values;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    // After the name: state is field 3, nice field 19.
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    values.push_back(std::stoi(field));
  }
  return values;
}

TEST_F(JobControllerTest, StartsTheDataFolderAndLowPriorityThreads) {
  fs::remove_all(data_);
  Start();
  EXPECT_TRUE(fs::is_directory(data_));
  EXPECT_EQ(ModeOf(data_), mode_t{02775});
  // Each thread lowers itself first thing; give both the time to start.
  long lowered = 0;
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  do {
    std::vector<int> nice = ThreadNiceValues();
    lowered = std::count(nice.begin(), nice.end(), 19);
    if (lowered == 2) break;
    std::this_thread::sleep_for(milliseconds(5));
  } while (steady_clock::now() < deadline);
  EXPECT_EQ(lowered, 2);
  Controller().Stop();
}

TEST_F(JobControllerTest, ExistingDataFolderIsOpenedToTheGroupNotTheWorld) {
  fs::permissions(data_, fs::perms(0777));
  Start();
  EXPECT_EQ(ModeOf(data_), mode_t{02775});
  Controller().Stop();
}

// A link in the data folder's place is not followed: what it points at
// keeps its mode, and the refusal is logged.
TEST_F(JobControllerTest, LinkInPlaceOfTheDataFolderIsRefused) {
  fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0700));
  fs::remove_all(data_);
  fs::create_directory_symlink(elsewhere, data_);
  Start();
  EXPECT_EQ(ModeOf(elsewhere), mode_t{0700});
  EXPECT_EQ(event_log_.errors().size(), 1u);
  Controller().Stop();
}

}  // namespace
}  // namespace korvex
