// The drive simulator and the library meet only through KORVEX_ROOT: a
// drive attached by the kvxsim program is found by a scan in this process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "devices/simulated/simulated_drive_backend.h"
#include "panelio/installed_library.h"
#include "panelio/panel_library.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_processes.h"
#include "platform/process.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"
#include "shared/driver_interface.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary machine root with a drive_c directory, named in KORVEX_ROOT.
// Over that root it builds a library on the simulated backend and installs it for the free KVX
// functions.
class KvxsimScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` then holds the created
    // directory, used both for root_ and for KORVEX_ROOT.
    char pattern[] = "/tmp/korvex-kvxsim-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "drive_c");
    // Set before the backend and processes are built, replacing any earlier value (third argument
    // 1), so this process and every kvxsim it starts see the same root.
    setenv("KORVEX_ROOT", pattern, 1);
    processes_ = posix::NewHostProcesses();
    backend_ = NewSimulatedDriveBackend();
    files_ = posix::NewPosixFileSystem();
    library_ = std::make_unique<PanelLibrary>(files_.get(), backend_.get());
    // Installed only after every object it points to exists.
    InstallPanelLibrary(library_.get());
  }
  void TearDown() override {
    // Uninstalled first, so no free function can reach the library once the fixture's members are
    // destroyed.
    InstallPanelLibrary(nullptr);
    unsetenv("KORVEX_ROOT");
    fs::remove_all(root_);
  }

  // Runs kvxsim with `parameters`; returns its exit status, with what it
  // wrote to standard error in `error`.
  uint32_t Kvxsim(const std::wstring& parameters, std::string* error) {
    ProgramStart start;
    start.program = DecodeUtf8(KORVEX_BIN_DIR "/kvxsim");
    start.parameters = parameters;
    // Output and error files are C: paths; the error text is read back from root_/drive_c, so
    // under this root C: is that directory.
    start.output_file = L"C:\\kvxsim.out";
    start.error_file = L"C:\\kvxsim.err";
    std::unique_ptr<Process> process;
    EXPECT_EQ(processes_->Start(start, &process), kErrorSuccess);
    // 255 stands for "could not start" and is a status no test expects.
    if (!process) return 255;
    uint32_t exit_code = 255;
    // If the wait fails, exit_code stays 255.
    EXPECT_EQ(process->Wait(60000, &exit_code), kErrorSuccess);
    std::ifstream in(root_ / "drive_c" / "kvxsim.err");
    std::stringstream text;
    text << in.rdbuf();
    *error = text.str();
    return exit_code;
  }

  fs::path root_;
  std::unique_ptr<Processes> processes_;
  std::unique_ptr<SimulatedDriveBackend> backend_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<PanelLibrary> library_;
};

TEST_F(KvxsimScanTest, AttachedByTheProgramFoundByTheScan) {
  std::string error;
  ASSERT_EQ(Kvxsim(L"attach --serial PX100 --product \"Tapstone III\" "
                   L"--capacity 931.5 --volume E:NTFS --volume f:FAT32 "
                   L"--flag poll --flag usb --interfaces 1",
                   &error),
            0u)
      << error;

  KvxScanTable table;
  uint32_t count = 0;
  // The scan in this process finds the drive that the separate kvxsim process attached.
  ASSERT_EQ(KVXScanForDevices(count, table), 0);
  ASSERT_EQ(count, 1u);
  const KVX_DEV_INFO_STRUCT& drive = table[0];
  EXPECT_EQ(SerialNumberOf(drive), L"PX100");
  EXPECT_EQ(ProductIdOf(drive), L"Tapstone III");
  EXPECT_EQ(drive.capacityGB, 931.5);
  EXPECT_EQ(drive.flags, kDevFlagPollButton);
  EXPECT_EQ(drive.modelFlagUsb, 1);
  EXPECT_EQ(drive.interfaceCount, 1u);
  ASSERT_EQ(drive.volumeCount, 2u);
  EXPECT_EQ(VolumeEntryOf(drive, 0), L"E:");
  // The lowercase "f:" given on the command line is reported as "F:".
  EXPECT_EQ(VolumeEntryOf(drive, 1), L"F:");
  EXPECT_EQ(drive.volumeTypes[0], kPartitionNtfs);
  EXPECT_EQ(drive.volumeTypes[1], kPartitionFat32Lba);

  // The letter is taken now, and so is C: always.
  EXPECT_EQ(
      Kvxsim(L"attach --serial PX200 --product T --volume E:NTFS", &error), 1u);
  // A refused attach exits with status 1 and names the drive that holds the letter.
  EXPECT_NE(error.find("letter E: is already taken by drive PX100"),
            std::string::npos)
      << error;
  // C: is refused even though no attached drive holds it.
  EXPECT_EQ(
      Kvxsim(L"attach --serial PX200 --product T --volume C:NTFS", &error), 1u);

  ASSERT_EQ(Kvxsim(L"set PX100 --flag locked", &error), 0u) << error;
  ASSERT_EQ(KVXScanForDevices(count, table), 0);
  // While the drive is locked, its volumes text reads LOCKED.
  EXPECT_EQ(VolumesTextOf(table[0]), L"LOCKED");

  ASSERT_EQ(Kvxsim(L"detach PX100", &error), 0u) << error;
  ASSERT_EQ(KVXScanForDevices(count, table), 0);
  EXPECT_EQ(count, 0u);

  // Detaching a serial that is not attached is status 1; an incomplete command line is status 2,
  // with a pointer to --help.
  EXPECT_EQ(Kvxsim(L"detach PX100", &error), 1u);
  EXPECT_EQ(Kvxsim(L"attach --serial", &error), 2u);
  EXPECT_NE(error.find("--help"), std::string::npos);
}

}  // namespace
}  // namespace korvex
