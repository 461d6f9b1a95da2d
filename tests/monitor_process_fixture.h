// The fixture of the process tests of Tapstone: a fresh machine root per
// test with the manager stand-in installed where InstallPath points, the
// built programs started in it (in simulated session 1, which has the
// console, unless a test says otherwise), and what they leave behind: the
// monitor's log, the stand-in's record of starts, the messages shown.
#ifndef KORVEX_TESTS_MONITOR_PROCESS_FIXTURE_H_
#define KORVEX_TESTS_MONITOR_PROCESS_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/simulated/drive_store.h"
#include "devices/simulated/simulated_device_interfaces.h"
#include "platform/command_line.h"
#include "platform/device_interfaces.h"
#include "platform/event.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/simulated_sessions.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/posix/x11_window_messages.h"
#include "platform/process.h"
#include "platform/testing/xvfb_display.h"
#include "platform/text.h"
#include "tests/process_test_files.h"

namespace korvex::monitor_process_test {

using namespace korvex::process_test;  // NOLINT: the tests' own helpers

namespace fs = std::filesystem;
using std::chrono::milliseconds;

inline constexpr wchar_t kTapstoneKey[] =
    L"SOFTWARE\\Korvex\\Vidod Odudu Duzeva";
inline constexpr uint32_t kWaitMs = 15000;

class MonitorProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-monitor-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("KORVEX_ROOT", pattern.c_str(), 1);
    fs::create_directories(root_ / "drive_c" / "Korvex" / "ManagerApp");
    fs::create_directories(root_ / "xdg");
    fs::permissions(root_ / "xdg", fs::perms::owner_all);
    // The installer's step: the manager application where InstallPath
    // points, and the relay beside it (a second stand-in that records).
    const fs::path standin = fs::path(KORVEX_BIN_DIR) / "manager-standin";
    fs::copy_file(standin,
                  root_ / "drive_c" / "Korvex" / "ManagerApp" / "korutilities");
    fs::create_symlink(
        standin, root_ / "drive_c" / "Korvex" / "ManagerApp" / "btnrelay");
    settings_ = posix::OpenMachineSettingsStore();
    SetString(kTapstoneKey, L"InstallPath", L"C:\\Korvex\\");
    // Every program runs in simulated session 1, which has the console,
    // unless a test says otherwise: the machine's own logins never change
    // a result.
    ASSERT_EQ(posix::WriteSimulatedConsoleSession(1), kErrorSuccess);
  }

  void TearDown() override {
    for (auto& tapstone : running_) Stop(*tapstone);
    ::unsetenv("KORVEX_ROOT");
    RemoveTestRoot(root_);
  }

  void SetString(const std::wstring& key, const std::wstring& name,
                 const std::wstring& value) {
    ASSERT_EQ(settings_->CreateKey(RegistryHive::kLocalMachine, key, nullptr),
              kErrorSuccess);
    ASSERT_EQ(
        settings_->WriteString(RegistryHive::kLocalMachine, key, name, value),
        kErrorSuccess);
  }
  void SetWindowsVersion(const std::wstring& version) {
    SetString(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
              L"CurrentVersion", version);
  }
  void InstallPelleron() {
    SetString(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
              L"PelleronExpress", L"C:\\Pelleron\\px.exe");
  }

  // `session`: KORVEX_SESSION_ID of the program (empty: none, so that the
  // monitor asks logind); session_ when not given.
  std::unique_ptr<Process> Start(
      const std::string& name, const std::vector<std::wstring>& args,
      const std::string& output, const std::wstring& display = L"",
      const std::optional<std::wstring>& session = std::nullopt) {
    std::vector<std::wstring> quoted;
    for (const std::wstring& a : args) quoted.push_back(QuoteArgument(a));
    std::unique_ptr<Process> process;
    EXPECT_EQ(
        processes_->Start(
            {.program = Wide(fs::path(KORVEX_BIN_DIR) / name),
             .parameters = JoinArguments(quoted),
             .environment =
                 {{L"KORVEX_ROOT", Wide(root_)},
                  {L"KORVEX_SESSION_ID", session.value_or(session_)},
                  {L"DISPLAY", display},
                  {L"KORVEX_MANAGER_KEEP_LOCKED", keep_locked_ ? L"1" : L""},
                  {L"DBUS_SYSTEM_BUS_ADDRESS",
                   L"unix:path=" + Wide(root_ / "no-bus")},
                  {L"LD_LIBRARY_PATH",
                   Wide(fs::path(KORVEX_BIN_DIR) / "test_language")},
                  // With a display the monitor is a Qt application: Qt's
                  // own loop instead of GLib's (whose hand-over between
                  // Qt's threads ThreadSanitizer cannot see), and what Qt
                  // and fontconfig themselves do suppressed, nothing of ours.
                  {L"QT_NO_GLIB", L"1"},
                  {L"XDG_RUNTIME_DIR", Wide(root_ / "xdg")},
                  {L"LSAN_OPTIONS",
                   SanitizerOptions("LSAN_OPTIONS", "lsan.supp")},
                  {L"TSAN_OPTIONS",
                   SanitizerOptions("TSAN_OPTIONS", "tsan.supp")}},
             .output_file = Wide(root_ / (output + ".out")),
             .error_file = Wide(root_ / (output + ".err"))},
            &process),
        kErrorSuccess);
    return process;
  }

  // Runs kvxsim to its end; returns its exit status.
  uint32_t Kvxsim(const std::vector<std::wstring>& args) {
    std::unique_ptr<Process> process = Start("kvxsim", args, "kvxsim");
    uint32_t code = 0xFFFFFFFF;
    if (process) {
      EXPECT_EQ(process->Wait(kWaitMs, &code), kErrorSuccess);
    }
    EXPECT_EQ(code, 0u) << ReadFile(root_ / "kvxsim.err");
    return code;
  }
  // Runs kvxsim to its end; returns what it printed.
  std::string KvxsimOutput(const std::vector<std::wstring>& args) {
    Kvxsim(args);
    return ReadFile(root_ / "kvxsim.out");
  }
  void Attach(const std::wstring& serial, std::vector<std::wstring> more) {
    std::vector<std::wstring> args = {L"attach", L"--serial", serial,
                                      L"--product", L"Tapstone II"};
    args.insert(args.end(), more.begin(), more.end());
    Kvxsim(args);
  }

  // Starts the monitor and waits until its first scan is done.
  Process* StartTapstone(const std::vector<std::wstring>& args = {L"-debug"},
                         const std::wstring& display = L"") {
    running_.push_back(Start("Tapstone", args, "tapstone", display));
    Process* tapstone = running_.back().get();
    EXPECT_TRUE(WaitUntil(
        [&] { return Log().find("HID Devices found") != std::string::npos; },
        kWaitMs))
        << Log();
    return tapstone;
  }
  void Stop(Process& process) {
    processes_->Terminate(process.Id(), 0);
    uint32_t code = 0;
    process.Wait(kWaitMs, &code);
  }

  std::string Log() { return ReadFile(root_ / "drive_c" / "kvxtapstone.log"); }
  std::string Started() { return ReadFile(root_ / "run" / "manager.log"); }
  std::string Shown() { return ReadFile(root_ / "tapstone.err"); }
  bool WaitForStart(const std::string& line) {
    return WaitUntil([&] { return Started().find(line) != std::string::npos; },
                     kWaitMs);
  }
  bool WaitForLog(const std::string& line) {
    return WaitUntil([&] { return Log().find(line) != std::string::npos; },
                     kWaitMs);
  }

  fs::path root_;
  // The manager stand-in leaves drives locked: the unlock that every scan
  // hands it does not change what a test set up.
  bool keep_locked_ = false;
  std::wstring session_ = L"1";
  std::unique_ptr<Processes> processes_ = posix::NewHostProcesses();
  std::unique_ptr<SettingsStore> settings_;
  std::vector<std::unique_ptr<Process>> running_;
};

}  // namespace korvex::monitor_process_test

#endif  // KORVEX_TESTS_MONITOR_PROCESS_FIXTURE_H_
