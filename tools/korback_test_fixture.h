// A machine root for tests of korback's verbs that read the backup set,
// the drive and the logs: real files, a drive letter E: mapped to a folder
// of the root, a settings store, and a bus that nothing answers on.
#ifndef KORVEX_TOOLS_KORBACK_TEST_FIXTURE_H_
#define KORVEX_TOOLS_KORBACK_TEST_FIXTURE_H_

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/host_paths.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"
#include "tools/korback_client.h"
#include "tools/korback_options.h"

namespace korvex::testing {

// Gives tests of korback's verbs a real machine root. SetUp makes the folder drive_e and a mounts
// file that maps E: to it as a fixed drive, then opens the machine settings store and a POSIX file
// system; TearDown releases both before the base class's own teardown. A test writes the backup
// set and other data files under data_folder(), may set now_ and startup_, then calls Korback()
// and reads out() and err(). SilentBus is the command bus: serving fails with kErrorNotSupported
// and every call with kErrorServiceDoesNotExist, so verbs find no running service.
class SilentBus : public CommandBus {
 public:
  Win32Error Serve(const CommandEndpoint&, CommandReceiver&,
                   std::unique_ptr<CommandService>*) override {
    return kErrorNotSupported;
  }
  Win32Error Call(const CommandEndpoint&, std::wstring_view, int32_t, uint32_t,
                  std::string*) override {
    return kErrorServiceDoesNotExist;
  }
};

class KorbackFixture : public MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    std::filesystem::create_directories(drive());
    // The mounts line is the letter, the host folder and the kind, separated by tabs, so the drive
    // E: resolves to drive().
    std::ofstream(root_ / "mounts")
        << "E:\t" << drive().string() << "\tfixed\n";
    settings_ = posix::OpenMachineSettingsStore();
    files_ = posix::NewPosixFileSystem(nullptr);
  }
  void TearDown() override {
    // The store and the file system are released before MachineRootTest::TearDown runs.
    settings_.reset();
    files_.reset();
    MachineRootTest::TearDown();
  }

  std::filesystem::path drive() const { return root_ / "drive_e"; }
  std::filesystem::path data_folder() const {
    return root_ / "drive_c/ProgramData/Korvex/ZUV";
  }
  // A host path as the namespace shows it ("Z:\tmp\...").
  static std::wstring Windows(const std::filesystem::path& path) {
    // Empty when the path has no Windows form.
    return posix::WindowsPathFor(path.string()).value_or(L"");
  }

  // The backup set, as UTF-16LE with its mark, one line per entry.
  void WriteBackupSet(const std::vector<std::wstring>& lines) {
    std::wstring text;
    // Each line ends in CRLF; the file gets the bytes FF FE, the UTF-16LE byte-order mark, before
    // the encoded text.
    for (const std::wstring& line : lines) text += line + L"\r\n";
    WriteDataFile("KorBackConfig.txt", "\xFF\xFE" + EncodeUtf16Le(text));
  }
  void WriteDataFile(const std::string& name, const std::string& bytes) {
    // Makes any subfolders named in name first, so a name such as "a/b.txt" can be written.
    std::filesystem::create_directories((data_folder() / name).parent_path());
    std::ofstream(data_folder() / name, std::ios::binary) << bytes;
  }

  int Korback(const std::vector<std::wstring>& arguments) {
    KorbackOptions options;
    std::wstring error;
    // On a usage error the verb never runs: the message is appended to err_ without clearing it,
    // and kKorbackUsageError is returned.
    if (!ParseKorbackArguments(arguments, &options, &error)) {
      err_ << EncodeUtf8(error);
      return kKorbackUsageError;
    }
    // Cleared only once parsing succeeds, so out() and err() then hold just this run's output.
    out_.str("");
    err_.str("");
    // now and service_startup read now_ and startup_ each time they are called, so a test may
    // change them between Korback calls; data_folder is the Windows spelling of the folder
    // data_folder() returns.
    KorbackHost host{
        .bus = bus_,
        .settings = *settings_,
        .files = *files_,
        .out = out_,
        .err = err_,
        .data_folder = L"C:\\ProgramData\\Korvex\\ZUV\\",
        .read_progress = nullptr,
        .computer_name = L"PC1",
        .windows_path_of_host =
            [](std::wstring_view path) {
              return posix::WindowsPathFor(EncodeUtf8(path));
            },
        .host_path =
            [](std::wstring_view path) { return posix::HostPathFor(path); },
        .now = [this] { return now_; },
        .service_startup = [this] { return startup_; },
    };
    return RunKorback(options, host);
  }

  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

  SilentBus bus_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<FileSystem> files_;
  std::ostringstream out_;
  std::ostringstream err_;
  // 2024-06-01 12:00:00 UTC.
  FileTime now_ = 133617168000000000;
  ServiceStartup startup_ = ServiceStartup::kUnknown;
};

}  // namespace korvex::testing

#endif  // KORVEX_TOOLS_KORBACK_TEST_FIXTURE_H_
