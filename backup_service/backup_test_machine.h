// A private machine for the tests of the backup engine and job: real files
// under a fresh KORVEX_ROOT (C: is <root>/drive_c, the Tapstone drives E:
// and F: are <root>/drive_e and <root>/drive_f), a settings store of its
// own, progress channels over in-process named objects, attached drives
// from a fake device scan, and a file system that can fail on purpose.
#ifndef KORVEX_BACKUP_SERVICE_BACKUP_TEST_MACHINE_H_
#define KORVEX_BACKUP_SERVICE_BACKUP_TEST_MACHINE_H_

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backup_service/backup_job.h"
#include "backup_service/backup_log.h"
#include "backup_service/device_status.h"
#include "gtest/gtest.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fake_attached_volumes.h"
#include "platform/testing/fake_named_objects.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace backup_test {

namespace fs = std::filesystem;

inline constexpr wchar_t kDataFolder[] = L"C:\\ProgramData\\Korvex\\ZUV\\";
inline constexpr FileTime kUnixEpoch = 116444736000000000;
inline constexpr FileTime kSecond = 10'000'000;

// The fault-injecting file system with one more hook: volume information
// chosen by the test.
class TestFileSystem : public korvex::testing::FaultInjectingFileSystem {
 public:
  using FaultInjectingFileSystem::FaultInjectingFileSystem;

  // Answers for the paths it returns true for.
  std::function<bool(const std::wstring& path, VolumeInformation* info)>
      volume_hook;

  Win32Error GetVolumeInformation(const std::wstring& path,
                                  VolumeInformation* info) override {
    if (volume_hook && volume_hook(path, info)) return kErrorSuccess;
    return FaultInjectingFileSystem::GetVolumeInformation(path, info);
  }
};

class FixedLocalClock : public LocalClock {
 public:
  LocalTime Now() override { return LocalTime{2007, 1, 8, 1, 9, 5, 0}; }
};

// An attached drive of the fake scan: its serial number and volume letters.
struct FakeDrive {
  std::wstring serial;
  std::wstring letters;
};

inline void FillRecord(const FakeDrive& drive, KVX_DEV_INFO_STRUCT* record) {
  SetFieldText(record->serialNumber, drive.serial);
  for (size_t v = 0; v < drive.letters.size(); ++v) {
    record->volumes[v * kVolumeEntryUnits] =
        static_cast<char16_t>(drive.letters[v]);
    record->volumes[v * kVolumeEntryUnits + 1] = u':';
    record->volumeTypes[v] = kPartitionNtfs;
  }
  record->volumeCount = static_cast<uint32_t>(drive.letters.size());
}

inline FileTime FileTimeOf(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return kUnixEpoch + st.st_mtim.tv_sec * kSecond + st.st_mtim.tv_nsec / 100;
}

inline void SetFileTime(const fs::path& path, FileTime time) {
  const FileTime unix_units = time - kUnixEpoch;
  timespec times[2];
  times[0].tv_sec = unix_units / kSecond;
  times[0].tv_nsec = (unix_units % kSecond) * 100;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path;
}

inline std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a host file (and its folders) with a last-write time.
inline void PutHost(const fs::path& path, const std::string& content,
                    FileTime time = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (time != 0) SetFileTime(path, time);
}

// A time well in the past, so that new writes are newer.
inline constexpr FileTime kBaseTime = kUnixEpoch + 1'600'000'000LL * kSecond;

class BackupMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-backup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KORVEX_ROOT", pattern, 1);
    c_ = root_ / "drive_c";
    data_ = c_ / "ProgramData" / "Korvex" / "ZUV";
    e_ = root_ / "drive_e";
    f_ = root_ / "drive_f";
    fs::create_directories(data_);
    fs::create_directories(e_);
    fs::create_directories(f_);
    WriteMounts("");
    volumes_.Set({{L'E', L"NTFS", e_.string(), L"SERE"},
                  {L'F', L"NTFS", f_.string(), L"SERF"}});
    real_ = posix::NewPosixFileSystem(&volumes_);
    files_ = std::make_unique<TestFileSystem>(real_.get());
    store_ = posix::OpenMachineSettingsStore();
    progress_channel_ = std::make_unique<CopyProgressChannel>(objects_);
    status_channel_ = std::make_unique<StatusChannel>(objects_);
    drives_ = {{L"SERE", L"E"}, {L"SERF", L"F"}};
  }

  void TearDown() override {
    job_.reset();
    store_.reset();
    files_.reset();
    real_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    unsetenv("KORVEX_ROOT");
  }

  // The mounts file: lines beside E: and F:, which are attached drives
  // (removable, as a drive's volumes are).
  void WriteMounts(const std::string& more) {
    std::ofstream(root_ / "mounts", std::ios::trunc) << more;
  }

  BackupServices Services() {
    return BackupServices{
        .files = *files_,
        .settings = *store_,
        .clock = clock_,
        .path_rules = PathRules(L"C:\\Windows", L"C:\\Windows\\system32"),
        .data_folder = kDataFolder,
        .computer_name = L"PC1",
        .device_scan =
            [this](uint32_t& count,
                   std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
              count = 0;
              for (const FakeDrive& drive : drives_) {
                FillRecord(drive, &table[count++]);
              }
              return 0;
            },
        .progress_channel = progress_channel_.get(),
        .status_channel = status_channel_.get(),
        .progress_interval = std::chrono::milliseconds(0),
    };
  }

  BackupJob& Job() {
    if (!job_) job_ = std::make_unique<BackupJob>(Services());
    return *job_;
  }

  // "KorBackConfig.txt" as UTF-16LE with its byte-order mark.
  void WriteSet(const std::wstring& text) {
    std::ofstream(data_ / "KorBackConfig.txt",
                  std::ios::binary | std::ios::trunc)
        << "\xFF\xFE" << EncodeUtf16Le(text);
  }
  // One entry line: the source and its usual destination on `drive`.
  static std::wstring Entry(const std::wstring& source, wchar_t drive = L'E') {
    std::wstring relative = source;
    relative.erase(1, 1);  // "C:\Data" -> "C\Data"
    return source + L"\t" + std::wstring(1, drive) +
           L":\\Korvex backup\\PC1\\" + relative + L"\n";
  }
  void SetHistoryMax(const std::string& lines) {
    std::ofstream(data_ / "histMax.txt", std::ios::trunc) << lines;
  }

  bool RunBackup() { return Job().Run(); }

  // The backup root of E: and the place of a C: path in it at a level.
  fs::path BackupRoot(const fs::path& drive) const {
    return drive / "Korvex backup" / "PC1";
  }
  fs::path AtLevel(const std::string& relative, int n = 1,
                   const fs::path* drive = nullptr) const {
    fs::path root = BackupRoot(drive ? *drive : e_);
    if (n >= 2) root = root / "History" / ("Level" + std::to_string(n));
    return root / "C" / relative;
  }

  // The run's result log, without its byte-order mark.
  std::wstring LogText(const std::string& key = "") const {
    std::string bytes = ReadHost(data_ / "log" / ("korback_" + key + ".log"));
    if (bytes == "<none>") return L"<none>";
    if (bytes.starts_with("\xFF\xFE")) bytes.erase(0, 2);
    return DecodeUtf16Le(bytes);
  }
  // The result lines of the run's log: those with two TABs.
  std::vector<std::wstring> ResultLines(const std::string& key = "") const {
    std::vector<std::wstring> lines;
    std::wstring text = LogText(key);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(L"\r\n", at);
      if (end == std::wstring::npos) end = text.size();
      std::wstring line = text.substr(at, end - at);
      if (line.find(L"\t\t") != std::wstring::npos) lines.push_back(line);
      at = end + 2;
    }
    return lines;
  }

  int64_t LastBkStat() {
    uint32_t value = 0;
    if (store_->ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                          kLastBackupStatusValue, &value) != kErrorSuccess) {
      return -1;
    }
    return value;
  }
  std::wstring DevName() {
    std::wstring text;
    if (store_->ReadString(RegistryHive::kLocalMachine, kBackupStatusKey,
                           kFailedDevicesValue, &text) != kErrorSuccess) {
      return L"<none>";
    }
    return text;
  }
  StatusRecord Status() {
    StatusRecord record{};
    status_channel_->Read(&record);
    return record;
  }
  ProgressRecord Progress() {
    ProgressRecord record{};
    progress_channel_->Read(&record);
    return record;
  }

  // Whether the host file system keeps user extended attributes.
  bool XattrsWork() {
    fs::path probe = root_ / "xattr-probe";
    PutHost(probe, "");
    bool works = setxattr(probe.c_str(), "user.korvex-probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return works;
  }
  static void SetDosAttributes(const fs::path& path, const std::string& hex) {
    ASSERT_EQ(
        setxattr(path.c_str(), "user.DOSATTRIB", hex.data(), hex.size(), 0), 0);
  }

  fs::path root_, c_, data_, e_, f_;
  korvex::testing::FakeAttachedVolumes volumes_;
  std::unique_ptr<FileSystem> real_;
  std::unique_ptr<TestFileSystem> files_;
  std::unique_ptr<SettingsStore> store_;
  korvex::testing::FakeNamedObjects objects_;
  std::unique_ptr<CopyProgressChannel> progress_channel_;
  std::unique_ptr<StatusChannel> status_channel_;
  FixedLocalClock clock_;
  std::vector<FakeDrive> drives_;
  std::unique_ptr<BackupJob> job_;
};

}  // namespace backup_test
}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_BACKUP_TEST_MACHINE_H_
