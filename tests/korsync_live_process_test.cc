// KorSync while it watches: the built program on status "1" after its
// start-up pass, real files written on the PC side, and what reaches the
// drive, when, and how often.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/process.h"
#include "platform/text.h"
#include "sync/run_status.h"
#include "sync/sync_config_file.h"
#include "sync/sync_registry.h"
#include "tests/process_test_files.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using namespace korvex::process_test;  // NOLINT: the tests' own helpers
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr uint32_t kWaitMs = 60000;
constexpr wchar_t kSerial[] = L"KX-LIVE1";
constexpr wchar_t kId[] = L"PC-ANN-0042";

// Counts the names renamed into a drive folder: each is one copy put in
// place (the copies are written elsewhere and renamed over their target).
class PlacedCounter {
 public:
  explicit PlacedCounter(const fs::path& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    thread_ = std::thread([this] { Loop(); });
  }
  ~PlacedCounter() {
    quit_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::map<std::string, int> Placed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return placed_;
  }

 private:
  void Loop() {
    alignas(inotify_event) char buffer[65536];
    while (!quit_) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          ++placed_[event->name];
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, int> placed_;
};

// A machine whose drive KX-LIVE1 (volume E:) is the sync drive, with this
// computer's identity, "KorSyncState" 1 and C:\Data as its entry.
class KorSyncLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-korsync-live-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("KORVEX_ROOT", pattern.c_str(), 1);
    e_ = root_ / "devices" / EncodeUtf8(kSerial) / "E";
    pc_ = root_ / "drive_c" / "Data";
    drive_ = e_ / "KorSync" / "Data";
    fs::create_directories(pc_);
    ASSERT_EQ(Run("kvxsim", {L"attach", L"--serial", kSerial, L"--product",
                             L"Tapstone III", L"--volume", L"E:NTFS"}),
              0u);
    fs::create_directories(drive_);
    settings_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*settings_);
    ASSERT_EQ(registry_->WriteSyncString(kActiveDriveValue, L"E"),
              kErrorSuccess);
    ASSERT_EQ(registry_->WriteSyncString(kSyncIdValue, kId), kErrorSuccess);
    ASSERT_EQ(registry_->WriteSyncNumber(kSyncStateValue, 1), kErrorSuccess);
    PutFile(e_ / ".KorSyncConfig",
            EncodeSyncConfig({L"KorSync table",
                              {{kId, L"ANNSPC", L"KorSync Entries : <> <> "},
                               {kId, L"ANNSPC", L"C:\\Data"}}}));
  }

  void TearDown() override {
    if (sync_) {
      uint32_t code = 0;
      if (sync_->Wait(0, &code) == kErrorWaitTimeout) {
        processes_->Terminate(sync_->Id(), 0);
        sync_->Wait(kWaitMs, &code);
      }
    }
    registry_.reset();
    settings_.reset();
    ::unsetenv("KORVEX_ROOT");
    fs::remove_all(root_);
  }

  std::unique_ptr<Process> Start(
      const std::string& program, const std::vector<std::wstring>& args,
      std::vector<std::pair<std::wstring, std::wstring>> env = {}) {
    std::vector<std::wstring> quoted;
    for (const std::wstring& a : args) quoted.push_back(QuoteArgument(a));
    env.push_back({L"KORVEX_ROOT", Wide(root_)});
    env.push_back({L"KORVEX_SESSION_ID", L"1"});
    std::unique_ptr<Process> process;
    EXPECT_EQ(
        processes_->Start({.program = Wide(fs::path(KORVEX_BIN_DIR) / program),
                           .parameters = JoinArguments(quoted),
                           .environment = env,
                           .output_file = Wide(root_ / (program + ".out")),
                           .error_file = Wide(root_ / (program + ".err"))},
                          &process),
        kErrorSuccess);
    return process;
  }
  uint32_t Run(const std::string& program,
               const std::vector<std::wstring>& args) {
    std::unique_ptr<Process> process = Start(program, args);
    uint32_t code = 0xFFFFFFFF;
    if (process) {
      EXPECT_EQ(process->Wait(kWaitMs, &code), kErrorSuccess);
    }
    return code;
  }

  RunStatus Current() {
    RunStatus status;
    ParseRunStatus(ReadFile(root_ / "run" / "KorSync.status"), &status);
    return status;
  }

  // Starts KorSync and waits until it watches, its first rescan done.
  void StartWatching(
      std::vector<std::pair<std::wstring, std::wstring>> env = {}) {
    sync_ = Start("KorSync", {}, std::move(env));
    ASSERT_NE(sync_, nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] {
          const RunStatus status = Current();
          return status.pid == sync_->Id() && status.watching &&
                 status.watching->applies > 0 &&
                 !status.watching->watched.empty() &&
                 status.watching->watched[0].how == L"watching";
        },
        kWaitMs));
  }

  fs::path Staging() { return e_ / "KorSync" / "TS_KS_W" / EncodeUtf8(kId); }

  // The copies under way: temporaries in the staging folder.
  bool Copying() { return !Temporaries(Staging()).empty(); }

  // What the staging folder holds, its status file left aside.
  std::vector<std::string> StagingLeftovers() {
    std::vector<std::string> left;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(Staging(), error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().filename() != ".colstatus") {
        left.push_back(fs::relative(it->path(), Staging()).string());
      }
    }
    return left;
  }

  bool Ended(uint32_t timeout_ms) {
    uint32_t code = 0xFF;
    return sync_->Wait(timeout_ms, &code) == kErrorSuccess;
  }

  fs::path root_;
  fs::path e_;
  fs::path pc_;
  fs::path drive_;
  std::unique_ptr<Processes> processes_ = posix::NewHostProcesses();
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<SyncRegistry> registry_;
  std::unique_ptr<Process> sync_;
};

// With the default quiet time of 2 s (+1 s), a change lands no sooner
// than 3 s after it was made, and soon after.
TEST_F(KorSyncLiveTest, AChangeLandsAfterTheQuietTime) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  const auto written = steady_clock::now();
  PutFile(pc_ / "letter.txt", "dear ann");
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadFile(drive_ / "letter.txt") == "dear ann"; }, kWaitMs));
  const auto landed = steady_clock::now();
  EXPECT_GE(landed - written, std::chrono::seconds(3));
  EXPECT_LT(landed - written, std::chrono::seconds(30));
}

// With "SyncWaitTime" 10 and a change every 5 s, nothing lands until the
// changes stop.
TEST_F(KorSyncLiveTest, ChangesThatGoOnHoldTheApplyBack) {
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncWaitTimeValue, 10), kErrorSuccess);
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  for (int i = 0; i < 4; ++i) {
    PutFile(pc_ / "draft.txt", "version " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(drive_ / "draft.txt")) << i;
  }
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadFile(drive_ / "draft.txt") == "version 3"; }, kWaitMs));
}

TEST_F(KorSyncLiveTest, ABurstPutsEachFileInPlaceOnce) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  PlacedCounter counter(drive_);
  constexpr int kFiles = 10000;
  for (int i = 0; i < kFiles; ++i) {
    PutFile(pc_ / ("f" + std::to_string(i)), std::to_string(i));
  }
  ASSERT_TRUE(WaitUntil(
      [&] { return counter.Placed().size() >= static_cast<size_t>(kFiles); },
      120000));
  // A second look after a while: nothing is placed twice.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const std::map<std::string, int> placed = counter.Placed();
  EXPECT_EQ(placed.size(), static_cast<size_t>(kFiles));
  for (const auto& [name, times] : placed) EXPECT_EQ(times, 1) << name;
  for (int i = 0; i < kFiles; i += 997) {
    EXPECT_EQ(ReadFile(drive_ / ("f" + std::to_string(i))), std::to_string(i));
  }
}

// A change queue far too small for the burst drops notifications; the
// rescan that follows brings every file all the same.
TEST_F(KorSyncLiveTest, ASmallQueueLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(
      StartWatching({{L"KORSYNC_CHANGE_QUEUE_LIMIT", L"16"}}));
  constexpr int kFiles = 500;
  for (int i = 0; i < kFiles; ++i) {
    PutFile(pc_ / ("g" + std::to_string(i)), std::to_string(i));
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (int i = 0; i < kFiles; ++i) {
          if (!fs::exists(drive_ / ("g" + std::to_string(i)))) return false;
        }
        return true;
      },
      kWaitMs));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const RunStatus status = Current();
        if (!status.watching) return false;
        for (const LeftOut& rescan : status.watching->rescans) {
          if (rescan.why == L"the change queue was full") return true;
        }
        return false;
      },
      kWaitMs));
}

// "KorSyncState" 0 ends the loop within about two seconds, and a change
// made after that never reaches the drive.
TEST_F(KorSyncLiveTest, KorSyncStateZeroEndsTheWatching) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncStateValue, 0), kErrorSuccess);
  const auto asked = steady_clock::now();
  PutFile(pc_ / "late.txt", "too late");
  ASSERT_TRUE(Ended(kWaitMs));
  EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(drive_ / "late.txt"));
}

// A stop during a large copy: the loop ends, the staged copy is dropped,
// the drive file is the old one, whole, and a change made after the stop
// never reaches the drive. The copy is held half-way (its thread stopped,
// the run monitor running on), so the stop always meets it unfinished.
TEST_F(KorSyncLiveTest, AStopDuringALargeCopyKeepsTheOldDriveFile) {
  constexpr uintmax_t kBigSize = uintmax_t{256} << 20;
  PutFile(pc_ / "big.bin", "old");
  PutFile(drive_ / "big.bin", "old");
  fs::last_write_time(drive_ / "big.bin", fs::last_write_time(pc_ / "big.bin"));
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  {
    std::ofstream big(pc_ / "big.bin", std::ios::binary | std::ios::trunc);
    std::string chunk(1 << 20, 'n');
    for (uintmax_t i = 0; i < kBigSize >> 20; ++i) {
      big.write(chunk.data(), chunk.size());
    }
  }
  const fs::path staging = Staging();
  auto half_written = [&] {
    for (const fs::path& temporary : Temporaries(staging)) {
      std::error_code error;
      const uintmax_t size = fs::file_size(temporary, error);
      if (!error && size > 0 && size < kBigSize) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil(half_written, kWaitMs));
  // The loop, and so the copy, runs on the program's main thread.
  HeldThread loop(static_cast<pid_t>(sync_->Id()));
  if (!loop.Hold()) {
    if (errno == EPERM) GTEST_SKIP() << "no right to hold another thread";
    FAIL() << "the copy's thread could not be held";
  }
  if (!half_written()) GTEST_SKIP() << "the copy ended before it was held";
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncStateValue, 0), kErrorSuccess);
  // The run monitor, on its own thread, has seen it.
  ASSERT_TRUE(WaitUntil([&] { return Current().state == RunState::kStopping; },
                        kWaitMs));
  loop.Release();
  ASSERT_TRUE(Ended(kWaitMs));
  PutFile(pc_ / "after.txt", "after the stop");
  EXPECT_EQ(ReadFile(drive_ / "big.bin"), "old");
  EXPECT_TRUE(Temporaries(staging).empty());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(drive_ / "after.txt"));
}

// Killed at any moment of an apply, the drive holds each file old or
// whole new, never a part; the next start clears the staging folder.
TEST_F(KorSyncLiveTest, KilledDuringAnApplyEveryDriveFileIsOldOrWholeNew) {
  constexpr int kFiles = 40;
  const auto content = [](int round, int file) {
    return "round " + std::to_string(round) + " file " + std::to_string(file) +
           std::string(256 * 1024, static_cast<char>('a' + round));
  };
  for (int file = 0; file < kFiles; ++file) {
    const std::string name = "doc" + std::to_string(file);
    PutFile(pc_ / name, content(0, file));
    PutFile(drive_ / name, content(0, file));
    fs::last_write_time(drive_ / name, fs::last_write_time(pc_ / name));
  }
  for (int round = 1; round <= 6; ++round) {
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    EXPECT_EQ(StagingLeftovers(), std::vector<std::string>{}) << round;
    for (int file = 0; file < kFiles; ++file) {
      PutFile(pc_ / ("doc" + std::to_string(file)), content(round, file));
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Copying() ||
                 ReadFile(drive_ / "doc0") != content(round - 1, 0);
        },
        kWaitMs));
    // A different moment of the apply each round.
    std::this_thread::sleep_for(milliseconds(37 * (round - 1)));
    ASSERT_EQ(::kill(static_cast<pid_t>(sync_->Id()), SIGKILL), 0);
    ASSERT_TRUE(Ended(kWaitMs));
    sync_.reset();
    for (int file = 0; file < kFiles; ++file) {
      const std::string name = "doc" + std::to_string(file);
      const std::string on_drive = ReadFile(drive_ / name);
      EXPECT_TRUE(on_drive == content(round - 1, file) ||
                  on_drive == content(round, file))
          << name << " in round " << round << " is neither";
      // The next round starts from a drive that matches the PC.
      PutFile(drive_ / name, content(round, file));
      fs::last_write_time(drive_ / name, fs::last_write_time(pc_ / name));
    }
  }
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  EXPECT_EQ(StagingLeftovers(), std::vector<std::string>{});
}

// The drive detached: the loop ends at its next look.
TEST_F(KorSyncLiveTest, ADetachedDriveEndsTheWatching) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  ASSERT_EQ(Run("kvxsim", {L"detach", kSerial}), 0u);
  EXPECT_TRUE(Ended(kWaitMs));
}

}  // namespace
}  // namespace korvex
