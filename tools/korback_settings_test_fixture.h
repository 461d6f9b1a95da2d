// A private machine root for the tests of korback's settings commands:
// C: is <root>/drive_c (with the service data folder), E: and G: are
// drives (fixed, so that plain folders serve) at <root>/drive_e and
// <root>/drive_g, Z: is the host's root. The device scan finds "SER1" with its
// NTFS volume at E: and "FATONLY" with a FAT volume at G:; the file system
// "UUID=abcd" is G:. A recording bus stands for the service.
#ifndef KORVEX_TOOLS_KORBACK_SETTINGS_TEST_FIXTURE_H_
#define KORVEX_TOOLS_KORBACK_SETTINGS_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/host_paths.h"
#include "platform/posix/identity_mounts.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"
#include "tools/backup_set_context.h"
#include "tools/korback_client.h"
#include "tools/korback_options.h"

namespace korvex::testing {

// Takes every command and remembers it; follows nothing.
class RecordingBus : public CommandBus {
 public:
  Win32Error Serve(const CommandEndpoint&, CommandReceiver&,
                   std::unique_ptr<CommandService>*) override {
    return kErrorNotSupported;
  }
  Win32Error Call(const CommandEndpoint&, std::wstring_view text, int32_t,
                  uint32_t, std::string*) override {
    calls.emplace_back(text);
    return answer;
  }

  std::vector<std::wstring> calls;
  Win32Error answer = kErrorSuccess;
};

class KorbackSettingsTest : public MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    namespace fs = std::filesystem;
    data_ = root_ / "drive_c" / "ProgramData" / "Korvex" / "ZUV";
    fs::create_directories(data_);
    fs::create_directories(root_ / "drive_e");
    fs::create_directories(root_ / "drive_g");
    std::ofstream(root_ / "mounts")
        << "E:\t" << (root_ / "drive_e").string() << "\tfixed\n"
        << "G:\t" << (root_ / "drive_g").string() << "\tfixed\n";
    files_ = posix::NewPosixFileSystem(nullptr);
    settings_ = posix::OpenMachineSettingsStore();
  }
  void TearDown() override {
    settings_.reset();
    files_.reset();
    MachineRootTest::TearDown();
  }

  static DeviceScan Drives() {
    return [](uint32_t& count,
              std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
      SetFieldText(table[0].serialNumber, L"SER1");
      table[0].volumes[0] = u'E';
      table[0].volumes[1] = u':';
      table[0].volumeTypes[0] = kPartitionNtfs;
      table[0].volumeCount = 1;
      SetFieldText(table[1].serialNumber, L"FATONLY");
      table[1].volumes[0] = u'G';
      table[1].volumes[1] = u':';
      table[1].volumeTypes[0] = kPartitionFat32;
      table[1].volumeCount = 1;
      count = 2;
      return 0;
    };
  }

  static std::optional<std::wstring> WindowsPathFor(std::wstring_view path) {
    return posix::WindowsPathFor(EncodeUtf8(path));
  }
  // "UUID=abcd" is G:; "LABEL=share" a prefix that is no drive letter.
  static std::optional<std::wstring> PrefixFor(std::wstring_view identity) {
    if (identity == L"UUID=abcd") return L"G:";
    if (identity == L"LABEL=share") return L"\\\\nas\\share";
    return std::nullopt;
  }

  BackupSetContext Context() {
    return BackupSetContext{.files = *files_,
                            .drives = DriveLocator(Drives()),
                            .computer_name = L"PC1",
                            .windows_path_for = WindowsPathFor,
                            .prefix_for_identity = PrefixFor};
  }

  // Runs korback with `arguments` against this machine.
  int Korback(const std::vector<std::wstring>& arguments) {
    out_.str("");
    err_.str("");
    KorbackOptions options;
    std::wstring error;
    EXPECT_TRUE(ParseKorbackArguments(arguments, &options, &error)) << error;
    KorbackHost host{
        .bus = bus_,
        .settings = *settings_,
        .files = *files_,
        .out = out_,
        .err = err_,
        .data_folder = L"C:\\ProgramData\\Korvex\\ZUV\\",
        .read_progress = nullptr,
        .device_scan = Drives(),
        .computer_name = L"PC1",
        .windows_path_of_host = WindowsPathFor,
        .prefix_for_identity = PrefixFor,
    };
    return RunKorback(options, host);
  }

  // A host folder as the namespace shows it: "Z:\tmp\...".
  static std::wstring Windows(const std::filesystem::path& path) {
    std::wstring text = L"Z:" + DecodeUtf8(path.string());
    for (wchar_t& c : text) {
      if (c == L'/') c = L'\\';
    }
    return text;
  }
  // The same without the drive: "\tmp\...".
  static std::wstring Below(const std::filesystem::path& path) {
    return Windows(path).substr(2);
  }

  std::string DataFile(const std::string& name) const {
    std::ifstream in(data_ / name, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void PutDataFile(const std::string& name, const std::string& bytes) {
    std::ofstream(data_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Utf16(std::wstring_view text) {
    return "\xFF\xFE" + EncodeUtf16Le(text);
  }

  std::filesystem::path data_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<SettingsStore> settings_;
  RecordingBus bus_;
  std::ostringstream out_;
  std::ostringstream err_;
};

}  // namespace korvex::testing

#endif  // KORVEX_TOOLS_KORBACK_SETTINGS_TEST_FIXTURE_H_
