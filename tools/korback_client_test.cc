#include "tools/korback_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backup_service/backup_log.h"
#include "backup_service/device_status.h"
#include "backup_service/run_report.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using News = CommandWatch::News;

// A client that missed its run's end gives up instead of hanging the test.
const std::vector<std::wstring> kWaitBounded = {L"backup", L"--wait",
                                                L"--timeout", L"5"};
const std::vector<std::wstring> kWatchBounded = {L"watch", L"--timeout", L"5"};

// The backup service as korback meets it through the bus. Each wait of
// the client lets it take its next step, which writes what the real
// service writes and queues what it signals; with nothing queued and no
// step left, a wait lasts its whole time.
struct ScriptedService {
  std::function<void()> on_call;
  std::deque<std::function<void()>> steps;
  std::deque<std::pair<News, CommandSignal>> news;
  // Whether a process serves the bus name.
  bool owner = true;
  std::vector<std::wstring> calls;

  void Signal(CommandSignal signal) {
    news.emplace_back(News::kSignal, std::move(signal));
  }
  void Leave() { news.emplace_back(News::kServerGone, CommandSignal{}); }
};

class ScriptedWatch : public CommandWatch {
 public:
  explicit ScriptedWatch(ScriptedService& service) : service_(service) {}

  Win32Error Call(std::wstring_view text, int32_t, uint32_t,
                  std::string*) override {
    service_.calls.emplace_back(text);
    if (service_.on_call) service_.on_call();
    return kErrorSuccess;
  }
  bool WatchOwner() override { return service_.owner; }
  News Wait(uint32_t timeout_ms, CommandSignal* signal) override {
    if (service_.news.empty() && !service_.steps.empty()) {
      std::function<void()> step = std::move(service_.steps.front());
      service_.steps.pop_front();
      step();
    }
    if (service_.news.empty()) {
      std::this_thread::sleep_for(milliseconds(timeout_ms));
      return News::kNothing;
    }
    auto [news, sent] = std::move(service_.news.front());
    service_.news.pop_front();
    *signal = std::move(sent);
    return news;
  }

 private:
  ScriptedService& service_;
};

class ScriptedBus : public CommandBus {
 public:
  explicit ScriptedBus(ScriptedService& service) : service_(service) {}

  Win32Error Serve(const CommandEndpoint&, CommandReceiver&,
                   std::unique_ptr<CommandService>*) override {
    return kErrorNotSupported;
  }
  Win32Error Call(const CommandEndpoint&, std::wstring_view text, int32_t,
                  uint32_t, std::string*) override {
    service_.calls.emplace_back(text);
    if (service_.on_call) service_.on_call();
    return kErrorSuccess;
  }
  Win32Error Watch(const CommandEndpoint&,
                   std::unique_ptr<CommandWatch>* watch) override {
    if (!can_watch) return kErrorNotSupported;
    *watch = std::make_unique<ScriptedWatch>(service_);
    return kErrorSuccess;
  }

  bool can_watch = true;

 private:
  ScriptedService& service_;
};

class KorbackClientTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    settings_ = posix::OpenMachineSettingsStore();
    files_ = posix::NewPosixFileSystem(nullptr);
    progress_.done = 1;
  }
  void TearDown() override {
    settings_.reset();
    MachineRootTest::TearDown();
  }

  int Korback(const std::vector<std::wstring>& arguments) {
    KorbackOptions options;
    std::wstring error;
    EXPECT_TRUE(ParseKorbackArguments(arguments, &options, &error));
    KorbackHost host{
        .bus = bus_,
        .settings = *settings_,
        .files = *files_,
        .out = out_,
        .err = err_,
        .data_folder = L"C:\\ProgramData\\Korvex\\ZUV\\",
        .read_progress =
            [this](ProgressRecord* record) {
              if (!progress_readable_) return false;
              *record = progress_;
              return true;
            },
        .read_walk =
            [this](WalkRecord* record) {
              if (!walk_) return false;
              *record = *walk_;
              return true;
            },
        .poll_interval = poll_interval_,
        .host_path = host_path_,
    };
    const auto start = steady_clock::now();
    const int code = RunKorback(options, host);
    took_ = steady_clock::now() - start;
    return code;
  }

  void SetDword(std::wstring_view key, std::wstring_view name, uint32_t value) {
    settings_->CreateKey(RegistryHive::kLocalMachine, key, nullptr);
    settings_->WriteDword(RegistryHive::kLocalMachine, key, name, value);
  }
  void SetCounts(uint32_t started, uint32_t finished) {
    SetDword(kBackupStatusKey, kRunsStartedValue, started);
    SetDword(kBackupStatusKey, kRunsFinishedValue, finished);
  }
  void WriteOutcome(uint32_t status, const std::wstring& devices) {
    SetDword(kBackupStatusKey, kLastBackupStatusValue, status);
    settings_->WriteString(RegistryHive::kLocalMachine, kBackupStatusKey,
                           kFailedDevicesValue, devices);
  }

  // A run as the service goes through it: counted, announced, then its
  // outcome written, counted finished and announced.
  void StartRun(uint32_t run) {
    SetDword(kBackupStatusKey, kRunsStartedValue, run);
    progress_ = ProgressRecord{};
    WriteOutcome(2, L"");
    service_.Signal(RunStartedSignal(run));
  }
  void EndRun(const RunReport& report) {
    progress_.done = 1;
    progress_.filesCopied = report.files;
    progress_.bytesDone = report.bytes;
    WriteOutcome(static_cast<uint32_t>(report.outcome), report.failed_devices);
    SetDword(kBackupStatusKey, kRunsFinishedValue, report.run);
    service_.Signal(RunFinishedSignal(report));
  }

  ScriptedService service_;
  ScriptedBus bus_{service_};
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<FileSystem> files_;
  std::ostringstream out_;
  std::ostringstream err_;
  ProgressRecord progress_{};
  bool progress_readable_ = true;
  // The walk's counts, when the service publishes them.
  std::optional<WalkRecord> walk_;
  std::function<std::optional<std::string>(std::wstring_view)> host_path_;
  // Long, so that only the service's signals can end a wait in time.
  milliseconds poll_interval_{10000};
  steady_clock::duration took_{};
};

// The request's run is the first to start after it went out, whatever
// ran before it and whatever the registry shows by the time it ends; its
// end is seen the moment the service announces it.
TEST_F(KorbackClientTest, FollowsItsOwnRunToTheOutcomeItAnnounced) {
  struct Case {
    const char* name;
    uint32_t started, finished;
    std::function<void()> on_call;
    std::vector<std::function<void()>> steps;
    int code;
    std::string output;
  };
  const RunReport good{.run = 3, .outcome = RunOutcome::kSucceeded};
  const Case cases[] = {
      {"OwnRun",
       2,
       2,
       [this] { StartRun(3); },
       {[this] {
         EndRun({.run = 3,
                 .outcome = RunOutcome::kSucceeded,
                 .files = 2,
                 .bytes = 10});
       }},
       0,
       "Copied 2 files, 10 bytes.\nBackup finished: no device failed.\n"},
      // The run under way when the request came ends first and failed.
      {"RunUnderWayEndsFirst",
       2,
       1,
       nullptr,
       {[this] {
          EndRun({.run = 2,
                  .outcome = RunOutcome::kFailed,
                  .failed_devices = L"E: OTHER\n"});
        },
        [this] { StartRun(3); }, [this, good] { EndRun(good); }},
       0,
       "Backup finished: no device failed.\n"},
      // The next run has begun when the client reads the registry.
      {"NextRunStartedAtOnce",
       2,
       2,
       [this] { StartRun(3); },
       {[this] {
         EndRun({.run = 3,
                 .outcome = RunOutcome::kFailed,
                 .failed_devices = L"E: SER1\n"});
         StartRun(4);
       }},
       1,
       "Backup finished with failures. Failing devices:\n  E: SER1\n"},
      // A new instance closed the run an ended one left, as failed.
      {"LostRunClosedByTheNextInstance",
       5,
       4,
       [this] {
         WriteOutcome(1, L"");
         SetCounts(5, 5);
         StartRun(6);
       },
       {[this] { EndRun({.run = 6, .outcome = RunOutcome::kSucceeded}); }},
       0,
       "Backup finished: no device failed.\n"},
      {"NoBackupSet",
       2,
       2,
       [this] { StartRun(3); },
       {[this] { EndRun({.run = 3, .outcome = RunOutcome::kNoBackupSet}); }},
       1,
       "The backup ended without a result: the backup set "
       "(KorBackConfig.txt) could not be read.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_ = ScriptedService{};
    out_.str("");
    SetCounts(c.started, c.finished);
    service_.on_call = c.on_call;
    service_.steps.assign(c.steps.begin(), c.steps.end());
    EXPECT_EQ(Korback(kWaitBounded), c.code) << out_.str();
    EXPECT_TRUE(out_.str().ends_with(c.output)) << out_.str();
    EXPECT_EQ(service_.calls, std::vector<std::wstring>{L""});
    EXPECT_LT(took_, std::chrono::seconds(2));
  }
}

// When the process that took the request leaves the bus, the run can never
// end: korback says so at once and fails, unless the run's end came first.
TEST_F(KorbackClientTest, ServiceThatLeavesEndsTheWaitAtOnce) {
  struct Case {
    const char* name;
    bool run_started;
    bool run_ended;
    int code;
    std::string output;
  };
  const Case cases[] = {
      {"DuringTheRun", true, false, kKorbackServiceStopped,
       "The backup service stopped during the backup; the backup did not "
       "finish.\n"},
      {"BeforeTheRunStarted", false, false, kKorbackServiceStopped,
       "The backup service stopped before the backup started.\n"},
      {"AfterAnnouncingTheEnd", true, true, kKorbackSucceeded,
       "Backup finished: no device failed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_ = ScriptedService{};
    out_.str("");
    SetCounts(7, 7);
    if (c.run_started) service_.on_call = [this] { StartRun(8); };
    service_.steps.push_back([this, c] {
      if (c.run_ended) {
        EndRun({.run = 8, .outcome = RunOutcome::kSucceeded});
      }
      service_.Leave();
    });
    EXPECT_EQ(Korback(kWaitBounded), c.code);
    EXPECT_TRUE(out_.str().ends_with(c.output)) << out_.str();
    EXPECT_LT(took_, std::chrono::seconds(1));
  }
}

// With the walk's counts the progress line shows done of total, a
// percentage and the host path of the file; without them, what was copied.
TEST_F(KorbackClientTest, TheProgressLineShowsDoneOfTotalAndTheHostPath) {
  host_path_ = [](std::wstring_view path) -> std::optional<std::string> {
    if (path != L"Z:\\home\\ann\\x.txt") return std::nullopt;
    return "/home/ann/x.txt";
  };
  for (const bool with_walk : {true, false}) {
    SCOPED_TRACE(with_walk);
    service_ = ScriptedService{};
    out_.str("");
    walk_.reset();
    SetCounts(1, 1);
    service_.on_call = [this, with_walk] {
      StartRun(2);
      progress_.filesCopied = 3;
      progress_.bytesDone = 2048;
      SetRecordText(progress_.folderName, L"ann");
      SetRecordText(progress_.fileName, L"x.txt");
      if (with_walk) {
        walk_ = WalkRecord{};
        walk_->filesSeen = 5;
        walk_->filesExpected = 10;
        SetRecordText(walk_->folder, L"Z:\\home\\ann");
      }
    };
    service_.steps.push_back([this] {
      EndRun({.run = 2, .outcome = RunOutcome::kSucceeded, .files = 3});
    });
    EXPECT_EQ(Korback(kWaitBounded), kKorbackSucceeded);
    EXPECT_NE(
        out_.str().find(with_walk ? "50%  5 of 10 files, 3 copied (2 KB)  "
                                    "/home/ann/x.txt\n"
                                  : "3 files, 2 KB  ann\\x.txt\n"),
        std::string::npos)
        << out_.str();
  }
}

// watch sends nothing; once a run starts it follows the process that
// serves it.
TEST_F(KorbackClientTest, WatchFollowsTheServiceOnceARunStarts) {
  SetCounts(1, 1);
  service_.steps.push_back([this] { StartRun(2); });
  service_.steps.push_back([this] { service_.Leave(); });
  EXPECT_EQ(Korback(kWatchBounded), kKorbackServiceStopped);
  EXPECT_TRUE(service_.calls.empty());
  EXPECT_LT(took_, std::chrono::seconds(1));

  // Nobody serves the run any more by the time korback looks.
  service_ = ScriptedService{};
  service_.owner = false;
  service_.steps.push_back([this] { StartRun(3); });
  EXPECT_EQ(Korback(kWatchBounded), kKorbackServiceStopped);
  EXPECT_LT(took_, std::chrono::seconds(1));
}

// A bus that goes away before there is a run to follow leaves korback the
// counts, which it follows on its own.
TEST_F(KorbackClientTest, WatchWithoutTheBusFollowsTheCounts) {
  SetCounts(1, 1);
  poll_interval_ = milliseconds(5);
  service_.steps.push_back([this] {
    StartRun(2);
    EndRun({.run = 2, .outcome = RunOutcome::kSucceeded});
    // The signals went with the bus.
    service_.news.clear();
    service_.Leave();
  });
  EXPECT_EQ(Korback(kWatchBounded), kKorbackSucceeded) << out_.str();
  EXPECT_TRUE(out_.str().ends_with("Backup finished: no device failed.\n"));
}

// Without a watch on the bus korback reads the outcome the run wrote.
TEST_F(KorbackClientTest, WithoutSignalsTheWrittenOutcomeCounts) {
  struct Case {
    const char* name;
    bool progress_readable;
    uint32_t done;
    uint32_t status;
    std::wstring devices;
    int code;
    std::string output;
  };
  const Case cases[] = {
      {"NoDeviceFailed", true, 1, 0, L"", 0,
       "Copied 4 files, 10 bytes.\nBackup finished: no device failed.\n"},
      {"ADeviceFailed", true, 1, 1, L"E: SER1\nF: SER2\n", 1,
       "Backup finished with failures. Failing devices:\n  E: SER1\n  F: "
       "SER2\n"},
      {"NoResult", true, 1, 2, L"", 1,
       "The backup ended, but the service reported no result.\n"},
      {"NoBackupSet", true, 0, 0, L"", 1,
       "The backup ended without a result: the backup set "
       "(KorBackConfig.txt) could not be read.\n"},
      {"NoProgressRecord", false, 0, 0, L"", 0,
       "Backup finished: no device failed.\n"},
  };
  bus_.can_watch = false;
  poll_interval_ = milliseconds(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    SetCounts(2, 2);
    progress_readable_ = c.progress_readable;
    service_.on_call = [&] {
      progress_ = ProgressRecord{};
      progress_.done = c.done;
      progress_.filesCopied = 4;
      progress_.bytesDone = 10;
      WriteOutcome(c.status, c.devices);
      SetCounts(3, 3);
    };
    EXPECT_EQ(Korback(kWaitBounded), c.code);
    EXPECT_TRUE(out_.str().ends_with(c.output)) << out_.str();
    EXPECT_EQ(out_.str().find("Copied") != std::string::npos,
              c.progress_readable && c.done == 1)
        << out_.str();
  }
}

// A raised "backupInProgress" means a running backup only while the
// service is on the bus: a killed service leaves it raised until it starts
// again.
TEST_F(KorbackClientTest, StatusTrustsTheRunningFlagOnlyWithTheService) {
  struct Case {
    const char* name;
    int flag;  // -1: never written
    bool can_watch;
    bool owner;
    std::string line;
  };
  const Case cases[] = {
      {"NoFlag", -1, true, false, "Backup running: no\n"},
      {"Lowered", 0, true, true, "Backup running: no\n"},
      {"RaisedAndServed", 1, true, true, "Backup running: yes\n"},
      {"RaisedWithoutService", 1, true, false,
       "Backup running: no (the backup service stopped during a backup)\n"},
      {"BusCannotTell", 1, false, false, "Backup running: yes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    if (c.flag >= 0) {
      SetDword(kBackupInProgressKey, kBackupInProgressValue,
               static_cast<uint32_t>(c.flag));
    }
    bus_.can_watch = c.can_watch;
    service_.owner = c.owner;
    EXPECT_EQ(Korback({L"status"}), kKorbackSucceeded);
    EXPECT_NE(out_.str().find(c.line), std::string::npos) << out_.str();
  }
}

}  // namespace
}  // namespace korvex
