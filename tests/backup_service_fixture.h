// The machine of the process tests of KorBackServiceInt and korback: a
// fresh machine root with a private message bus that starts the service
// on demand, the built programs run as a user runs them, and what they
// leave behind read back: registry values, the files on the simulated
// drive, the run journal and the settings files.
#ifndef KORVEX_TESTS_BACKUP_SERVICE_FIXTURE_H_
#define KORVEX_TESTS_BACKUP_SERVICE_FIXTURE_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/process.h"
#include "platform/testing/private_bus.h"
#include "platform/text.h"

namespace korvex::process_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr uint32_t kProgramTimeoutMs = 60000;
constexpr char kBusName[] = "com.korvex.KorBackServiceInt";
constexpr std::wstring_view kStatusKey = L"SOFTWARE\\Korvex\\ZUV\\";
constexpr std::wstring_view kInProgressKey =
    L"SOFTWARE\\Korvex\\Fenwick QuickStart\\";
constexpr char kSerial[] = "KXSVC1";
// The journal starts each run with a line of 43 asterisks.
inline const std::string kRunSeparator(43, '*');

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// UTF-16LE text of a log or settings file, as 8-bit text (the tests look
// only for ASCII).
inline std::string ReadUtf16File(const fs::path& path) {
  std::string bytes = ReadFile(path);
  std::string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
  return text;
}

inline std::wstring Wide(const fs::path& path) {
  return DecodeUtf8(path.string());
}

// A host path as the namespace shows it, such as Z:\tmp\source.
inline std::wstring WindowsPath(const fs::path& path) {
  return posix::WindowsPathFor(path.string()).value_or(L"");
}

inline bool WaitUntil(const std::function<bool()>& done,
                      seconds limit = seconds(30)) {
  const auto deadline = steady_clock::now() + limit;
  while (!done()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

struct Outcome {
  uint32_t exit_code = 0;
  std::string output;
  std::string errors;
};

class BackupServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-service-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    machine_ = root_ / "machine";
    for (const char* folder : {"bus/services", "bus/policy", "bus/units",
                               "machine", "source", "output"}) {
      fs::create_directories(root_ / folder);
    }
    // Every program, the bus and the services it starts share these.
    ::setenv("KORVEX_ROOT", machine_.c_str(), 1);
    ::setenv("KORVEX_DBUS_SERVICE_DIR", (root_ / "bus/services").c_str(), 1);
    ::setenv("KORVEX_DBUS_POLICY_DIR", (root_ / "bus/policy").c_str(), 1);
    ::setenv("KORVEX_SYSTEMD_UNIT_DIR", (root_ / "bus/units").c_str(), 1);
    ::unsetenv("DISPLAY");
    std::string why_not;
    bus_ = testing::PrivateBus::Start(
        (root_ / "bus").string(), (root_ / "bus/services").string(), &why_not);
    ASSERT_NE(bus_, nullptr) << why_not;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    settings_ = posix::OpenMachineSettingsStore();
    ASSERT_NE(settings_, nullptr);
  }

  void TearDown() override {
    StopActivatedService();
    bus_.reset();
    settings_.reset();
    fs::remove_all(root_);
  }

  // Runs a built program of the suite to its end.
  Outcome Run(const std::string& name, const std::vector<std::wstring>& args) {
    std::vector<std::wstring> quoted;
    for (const std::wstring& a : args) quoted.push_back(QuoteArgument(a));
    const fs::path out = root_ / "output" / (name + ".out");
    const fs::path err = root_ / "output" / (name + ".err");
    std::unique_ptr<Process> process;
    Outcome outcome;
    EXPECT_EQ(
        processes_->Start({.program = Wide(fs::path(KORVEX_BIN_DIR) / name),
                           .parameters = JoinArguments(quoted),
                           .output_file = Wide(out),
                           .error_file = Wide(err)},
                          &process),
        kErrorSuccess);
    if (process == nullptr) return outcome;
    EXPECT_EQ(process->Wait(kProgramTimeoutMs, &outcome.exit_code),
              kErrorSuccess)
        << name << " did not end";
    outcome.output = ReadFile(out);
    outcome.errors = ReadFile(err);
    return outcome;
  }

  void Register(const std::wstring& switch_text = L"-RegServer") {
    Outcome registration = Run("KorBackServiceInt", {switch_text});
    ASSERT_EQ(registration.exit_code, 0u) << registration.errors;
  }

  // The command method, as the manager application calls it.
  void Command(const std::wstring& text) {
    Outcome sent = Run("korback", {L"command", text});
    ASSERT_EQ(sent.exit_code, 0u) << sent.errors;
  }

  // A drive with volume E: and a backup set of the folder "source" on it.
  void AttachDriveWithBackupSet() {
    Outcome attached =
        Run("kvxsim", {L"attach", L"--serial", DecodeUtf8(kSerial),
                       L"--product", L"Tapstone III", L"--volume", L"E:NTFS"});
    ASSERT_EQ(attached.exit_code, 0u) << attached.errors;
    WriteDataFile("KorBackConfig.txt", EncodeUtf8(WindowsPath(source())) +
                                           "\t" + kSerial +
                                           "\\Korvex backup\\PC1" +
                                           EncodeUtf8(BackedUpPart()) + "\r\n");
  }

  // The folder of the backed-up source on the drive: below the backup
  // root, the source's letter and path.
  std::wstring BackedUpPart() const {
    return L"\\Z" + WindowsPath(source()).substr(2);
  }
  fs::path Drive() const { return machine_ / "devices" / kSerial / "E"; }
  fs::path BackupRoot() const { return Drive() / "Korvex backup" / "PC1"; }
  fs::path Backup() const {
    return BackupRoot() / "Z" / source().relative_path();
  }
  fs::path source() const { return root_ / "source"; }
  fs::path DataFolder() const {
    return machine_ / "drive_c/ProgramData/Korvex/ZUV";
  }

  void WriteDataFile(const std::string& name, const std::string& text) {
    fs::create_directories(DataFolder());
    std::ofstream(DataFolder() / name, std::ios::binary) << text;
  }

  // Runs started so far: the run journal's headers.
  size_t RunsStarted() const {
    const std::string journal = ReadUtf16File(DataFolder() / "log/korback.log");
    size_t runs = 0;
    for (size_t at = journal.find(kRunSeparator); at != std::string::npos;
         at = journal.find(kRunSeparator, at + kRunSeparator.size())) {
      ++runs;
    }
    return runs;
  }

  bool BackupInProgress() {
    uint32_t flag = 0;
    return settings_->ReadDword(RegistryHive::kLocalMachine, kInProgressKey,
                                L"backupInProgress", &flag) == kErrorSuccess &&
           flag == 1;
  }

  std::optional<uint32_t> LastStatus() {
    uint32_t status = 0;
    if (settings_->ReadDword(RegistryHive::kLocalMachine, kStatusKey,
                             L"LastBkStat", &status) != kErrorSuccess) {
      return std::nullopt;
    }
    return status;
  }

  uint32_t RunCount(std::wstring_view name) {
    uint32_t count = 0;
    settings_->ReadDword(RegistryHive::kLocalMachine, kStatusKey, name, &count);
    return count;
  }

  // A source file large enough that a backup of it takes a while: it is
  // sparse, so making it costs nothing, but the copy writes and flushes
  // every byte.
  void MakeLargeSourceFile() {
    std::ofstream(source() / "large.bin").close();
    fs::resize_file(source() / "large.bin", uint64_t{1} << 30);
  }

  void StopActivatedService() {
    if (bus_ == nullptr) return;
    std::optional<int> pid = bus_->OwnerProcess(kBusName);
    if (!pid) return;
    ::kill(*pid, SIGTERM);
    // The bus daemon reaps it.
    WaitUntil([&] { return ::kill(*pid, 0) != 0; });
  }

  fs::path root_;
  fs::path machine_;
  std::unique_ptr<korvex::testing::PrivateBus> bus_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<Processes> processes_ = posix::NewHostProcesses();
};

}  // namespace korvex::process_test

#endif  // KORVEX_TESTS_BACKUP_SERVICE_FIXTURE_H_
