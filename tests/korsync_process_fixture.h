// The machine of the process tests of KorSync: a fresh machine root per
// test with the drive KX-SYNC1 attached by kvxsim, the manager stand-in
// installed where the registry points, the simulated sessions, and what
// the drive, the settings store, the stand-in's log and the run status
// show.
#ifndef KORVEX_TESTS_KORSYNC_PROCESS_FIXTURE_H_
#define KORVEX_TESTS_KORSYNC_PROCESS_FIXTURE_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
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

namespace korvex::sync_process_test {

using namespace korvex::process_test;  // NOLINT: the tests' own helpers

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

inline constexpr uint32_t kWaitMs = 15000;
inline constexpr wchar_t kSerial[] = L"KX-SYNC1";
inline constexpr wchar_t kId[] = L"PC-ANN-0042";

// A machine whose drive KX-SYNC1 (volume E:) is the sync drive, with this
// computer's identity, "KorSyncState" 1, the manager stand-in installed
// where "InstallPath" points, and on the drive a table that lists C:\Data
// for this computer.
class KorSyncProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-korsync-XXXXXX").string();
    // mkdtemp fills the XXXXXX of pattern in place, so after this line pattern holds the created
    // directory; a null result is a fatal failure and ends SetUp here.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("KORVEX_ROOT", pattern.c_str(), 1);
    // The volume E of drive KX-SYNC1 lives at devices/KX-SYNC1/E under the root; Config and
    // StatusFile write beneath it.
    e_ = root_ / "devices" / EncodeUtf8(kSerial) / "E";
    // Under drive_c this is C:\Korvex\ManagerApp\korutilities, which is the InstallPath written
    // below joined with ManagerApp\korutilities.
    manager_ = root_ / "drive_c" / "Korvex" / "ManagerApp" / "korutilities";
    // Only the parent is created, because copy_file then makes the file itself.
    fs::create_directories(manager_.parent_path());
    // C:\Data is the folder the second config record lists.
    fs::create_directories(root_ / "drive_c" / "Data");
    fs::copy_file(fs::path(KORVEX_BIN_DIR) / "manager-standin", manager_);
    // Run gives 0xFFFFFFFF when the program could not be started, so only a real exit status of 0
    // passes.
    ASSERT_EQ(Run("kvxsim", {L"attach", L"--serial", kSerial, L"--product",
                             L"Tapstone III", L"--volume", L"E:NTFS"}),
              0u);
    // registry_ is built from *settings_, so TearDown resets registry_ before settings_.
    settings_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*settings_);
    // The suite key must exist before InstallPath is written into it.
    ASSERT_EQ(
        settings_->CreateKey(RegistryHive::kLocalMachine, kSuiteKey, nullptr),
        kErrorSuccess);
    ASSERT_EQ(settings_->WriteString(RegistryHive::kLocalMachine, kSuiteKey,
                                     kInstallPathValue, L"C:\\Korvex\\"),
              kErrorSuccess);
    Registry(L"E", kId, 1);
    // Both records belong to kId on computer ANNSPC: the first holds the entries text, the second
    // the folder C:\Data.
    Config({{kId, L"ANNSPC", L"KorSync Entries : <> <> "},
            {kId, L"ANNSPC", L"C:\\Data"}});
  }

  // Processes still running after a 0 ms wait are terminated and given up to kWaitMs; their exit
  // codes are ignored.
  void TearDown() override {
    for (auto& process : running_) {
      uint32_t code = 0;
      if (process->Wait(0, &code) == kErrorWaitTimeout) {
        processes_->Terminate(process->Id(), 0);
        process->Wait(kWaitMs, &code);
      }
    }
    // Pids in hanging_ are killed with SIGKILL and not waited for.
    for (ProcessId pid : hanging_) ::kill(static_cast<pid_t>(pid), SIGKILL);
    registry_.reset();
    settings_.reset();
    ::unsetenv("KORVEX_ROOT");
    fs::remove_all(root_);
  }

  // An ASSERT failure in a helper returns only from the helper, so the calling test keeps running.
  void Registry(const std::wstring& drive, const std::wstring& id,
                uint32_t state) {
    ASSERT_EQ(registry_->WriteSyncString(kActiveDriveValue, drive),
              kErrorSuccess);
    ASSERT_EQ(registry_->WriteSyncString(kSyncIdValue, id), kErrorSuccess);
    ASSERT_EQ(registry_->WriteSyncNumber(kSyncStateValue, state),
              kErrorSuccess);
  }
  // Replaces the drive's .KorSyncConfig with a table named "KorSync table" that holds only the
  // given records.
  void Config(const std::vector<ConfigRecord>& records) {
    PutFile(e_ / ".KorSyncConfig",
            EncodeSyncConfig({L"KorSync table", records}));
  }
  // For kId this is <e_>/KorSync/TS_KS_W/PC-ANN-0042/.colstatus.
  fs::path StatusFile(const std::wstring& id = kId) {
    return e_ / "KorSync" / "TS_KS_W" / EncodeUtf8(id) / ".colstatus";
  }
  // Status writes the file as UTF-16LE, and StatusText decodes that same encoding.
  void Status(const std::wstring& text) {
    PutFile(StatusFile(), EncodeUtf16Le(text));
  }
  std::wstring StatusText() { return DecodeUtf16Le(ReadFile(StatusFile())); }
  std::wstring ActiveDrive() {
    return registry_->ReadSyncString(kActiveDriveValue);
  }
  void Script(const std::vector<std::string>& lines) {
    // Replaces any earlier answers; each line is written followed by a newline.
    std::ofstream answers(root_ / "run" / "manager.answers");
    for (const std::string& line : lines) answers << line << "\n";
  }
  std::string ManagerLog() { return ReadFile(root_ / "run" / "manager.log"); }

  std::unique_ptr<Process> Start(const std::string& program,
                                 const std::vector<std::wstring>& args,
                                 const std::string& output) {
    // Each argument is quoted on its own and then joined, so spaces inside one argument do not
    // split it.
    std::vector<std::wstring> quoted;
    for (const std::wstring& a : args) quoted.push_back(QuoteArgument(a));
    std::unique_ptr<Process> process;
    // The child gets KORVEX_ROOT and session id 1, and its stdout and stderr go to <output>.out
    // and <output>.err in the root; if the start fails, the failure is non-fatal and a null
    // process is returned.
    EXPECT_EQ(
        processes_->Start({.program = Wide(fs::path(KORVEX_BIN_DIR) / program),
                           .parameters = JoinArguments(quoted),
                           .environment = {{L"KORVEX_ROOT", Wide(root_)},
                                           {L"KORVEX_SESSION_ID", L"1"}},
                           .output_file = Wide(root_ / (output + ".out")),
                           .error_file = Wide(root_ / (output + ".err"))},
                          &process),
        kErrorSuccess);
    return process;
  }
  // Runs a program to its end; its exit status.
  uint32_t Run(const std::string& program,
               const std::vector<std::wstring>& args,
               uint32_t timeout_ms = kWaitMs) {
    // The output files are named after the program, so a second run of the same program overwrites
    // them.
    std::unique_ptr<Process> process = Start(program, args, program);
    uint32_t code = 0xFFFFFFFF;
    if (process) {
      EXPECT_EQ(process->Wait(timeout_ms, &code), kErrorSuccess) << program;
    }
    return code;
  }
  // Starts KorSync and keeps it to be ended after the test.
  Process* StartSync(const std::vector<std::wstring>& args = {}) {
    // running_ owns the process, so TearDown ends it; the returned pointer stays valid until then.
    running_.push_back(Start("KorSync", args, "korsync"));
    return running_.back().get();
  }

  RunStatus Current() {
    RunStatus status;
    // The status file is read again on every call, so each poll sees the latest state.
    ParseRunStatus(ReadFile(root_ / "run" / "KorSync.status"), &status);
    return status;
  }
  // Waits until the run status of process `pid` is in `state`.
  bool WaitForState(RunState state, ProcessId pid) {
    return WaitUntil(
        [&] {
          const RunStatus status = Current();
          // Matching the pid as well keeps a status left by an earlier process from ending the
          // wait.
          return status.pid == pid && status.state == state;
        },
        kWaitMs);
  }
  static bool Ended(Process& process, uint32_t timeout_ms = kWaitMs) {
    uint32_t code = 0xFF;
    // True only if the process exits within the timeout and its code is 0.
    return process.Wait(timeout_ms, &code) == kErrorSuccess && code == 0;
  }
  static bool StillRuns(Process& process) {
    uint32_t code = 0;
    // A 0 ms wait that times out means the process has not exited.
    return process.Wait(0, &code) == kErrorWaitTimeout;
  }

  fs::path root_;
  fs::path e_;
  fs::path manager_;
  // processes_ is created with the fixture, so it already exists when SetUp runs kvxsim.
  std::unique_ptr<Processes> processes_ = posix::NewHostProcesses();
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<SyncRegistry> registry_;
  std::vector<std::unique_ptr<Process>> running_;
  // Tests add pids here, and TearDown kills each of them.
  std::vector<ProcessId> hanging_;
};

}  // namespace korvex::sync_process_test

#endif  // KORVEX_TESTS_KORSYNC_PROCESS_FIXTURE_H_
