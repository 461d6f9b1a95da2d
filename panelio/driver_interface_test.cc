// The library's entry points over a fresh KORVEX_ROOT: scans of the
// simulated drives, the log file, and the attached volumes as the real file
// system shows them.
#include "shared/driver_interface.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/simulated/simulated_drive_backend.h"
#include "panelio/installed_library.h"
#include "panelio/panel_library.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/simulated_drives.h"
#include "platform/posix/sqlite_settings_store.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary KORVEX_ROOT with a drive_c directory, a simulated backend, the
// POSIX file system, and a PanelLibrary installed as the entry points' target. TearDown closes the
// log, uninstalls the library and removes the root.
class DriverInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-panelio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "drive_c");
    setenv("KORVEX_ROOT", pattern, 1);
    backend_ = NewSimulatedDriveBackend();
    files_ = posix::NewPosixFileSystem();
    library_ = std::make_unique<PanelLibrary>(files_.get(), backend_.get(), [] {
      return posix::OpenMachineSettingsStore();
    });
    InstallPanelLibrary(library_.get());
  }
  void TearDown() override {
    // The log is closed before uninstalling, because with no library installed KVXFreeLib does
    // nothing.
    KVXFreeLib();
    InstallPanelLibrary(nullptr);
    unsetenv("KORVEX_ROOT");
    fs::remove_all(root_);
  }

  // Changes the drives as kvxsim would.
  void Change(const std::function<void(std::vector<SimulatedDrive>&)>& edit) {
    // The edit itself always reports success, so a failed assertion here comes from the store's
    // Update.
    ASSERT_EQ(store_.Update([&](std::vector<SimulatedDrive>& drives) {
      edit(drives);
      return kErrorSuccess;
    }),
              kErrorSuccess);
  }

  void Attach(const std::wstring& serial,
              std::vector<SimulatedVolume> volumes = {}) {
    Change([&](std::vector<SimulatedDrive>& drives) {
      SimulatedDrive drive;
      drive.serial = serial;
      drive.product = L"Tapstone III";
      drive.volumes = volumes;
      drive.attached = true;
      // Each added drive takes the next attach_order, starting at 1, which sets the order the scan
      // lists them in.
      drive.attach_order = drives.size() + 1;
      drives.push_back(drive);
    });
  }

  void SetAttached(const std::wstring& serial, bool attached) {
    // Every drive with that serial changes; an unknown serial changes nothing.
    Change([&](std::vector<SimulatedDrive>& drives) {
      for (SimulatedDrive& drive : drives) {
        if (drive.serial == serial) drive.attached = attached;
      }
    });
  }

  // Reads the file directly from the host, bypassing the library, to see what actually reached
  // disk.
  std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  posix::PosixSimulatedDrives store_;
  std::unique_ptr<SimulatedDriveBackend> backend_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<PanelLibrary> library_;
};

TEST_F(DriverInterfaceTest, ScanWithNoneOneAndThirtyThreeDrives) {
  KvxScanTable table;
  uint32_t count = 99;
  // An empty store scans to 0 and resets count from 99. Later, 33 attached drives scan to the
  // 32-entry limit, in attach order.
  EXPECT_EQ(KVXScanForDevices(count, table), 0);
  EXPECT_EQ(count, 0u);

  Attach(L"FIRST", {{L'E', 0x07, L"NTFS"}});
  EXPECT_EQ(KVXScanForDevices(count, table), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(SerialNumberOf(table[0]), L"FIRST");
  EXPECT_EQ(VolumeEntryOf(table[0], 0), L"E:");

  for (int i = 1; i < 33; ++i) Attach(L"D" + std::to_wstring(i));
  EXPECT_EQ(KVXScanForDevices(count, table), 0);
  ASSERT_EQ(count, 32u);
  EXPECT_EQ(SerialNumberOf(table[0]), L"FIRST");
  EXPECT_EQ(SerialNumberOf(table[31]), L"D31");

  // A detached drive leaves the scan; the 33rd moves up.
  SetAttached(L"FIRST", false);
  EXPECT_EQ(KVXScanForDevices(count, table), 0);
  ASSERT_EQ(count, 32u);
  EXPECT_EQ(SerialNumberOf(table[0]), L"D1");
  EXPECT_EQ(SerialNumberOf(table[31]), L"D32");
  EXPECT_TRUE(KVXLoadLib());
}

TEST_F(DriverInterfaceTest, LogWritesTheLevelsTheMaskAllows) {
  // A log call before any log file is set writes nothing, and so does one after KVXFreeLib has
  // closed the log.
  KVXLog(kKvxLogError, L"before any log file");
  KVXSetLogFile(kKvxLogMaskDefault, L"c:\\kvxtapstone.log");
  KVXLog(kKvxLogBanner, L"\n\n---");
  KVXLog(kKvxLogBanner, L"Starting Tapstone NT Version");
  // The default mask drops this info line until the debug mask is set. The expected file shows
  // each line ending in exactly one newline: "error %d on %s\n" gives "error 5 on E:\n", and
  // "\n\n---" gains one.
  KVXLog(kKvxLogInfo, L"information is left out without -debug");
  KVXLog(kKvxLogError, L"error %d on %s\n", 5, L"E:");
  KVXSetLogFile(kKvxLogMaskDebug, L"c:\\kvxtapstone.log");
  KVXLog(kKvxLogInfo, L"Number of Drives Scanned %d\n", 2);
  KVXFreeLib();
  KVXLog(kKvxLogError, L"after the library was freed");

  EXPECT_EQ(ReadHostFile(root_ / "drive_c" / "kvxtapstone.log"),
            "\n\n---\n"
            "Starting Tapstone NT Version\n"
            "error 5 on E:\n"
            "Number of Drives Scanned 2\n");
}

// With a symbolic link at the log's path, the write must not follow it, so the link's target keeps
// its single line.
TEST_F(DriverInterfaceTest, LogRefusesALinkInItsPlace) {
  const fs::path target = root_ / "elsewhere.txt";
  std::ofstream(target) << "keep\n";
  fs::create_symlink(target, root_ / "drive_c" / "kvxtapstone.log");
  KVXSetLogFile(kKvxLogMaskDebug, L"c:\\kvxtapstone.log");
  KVXLog(kKvxLogError, L"must not land elsewhere");
  EXPECT_EQ(ReadHostFile(target), "keep\n");
}

// A second POSIX file system shows drive letters as the host sees them. Volumes appear on attach
// and vanish on detach or lock, while their files survive a detach.
TEST_F(DriverInterfaceTest, AttachedVolumesAppearAndKeepTheirContent) {
  std::unique_ptr<FileSystem> files = posix::NewPosixFileSystem();
  auto has_letter = [&](const std::wstring& root) {
    for (const std::wstring& drive : files->GetLogicalDriveStrings()) {
      if (drive == root) return true;
    }
    return false;
  };
  EXPECT_FALSE(has_letter(L"E:\\"));

  Attach(L"KX1", {{L'E', 0x07, L"NTFS"}, {L'F', 0x0C, L"FAT32"}});
  ASSERT_TRUE(has_letter(L"E:\\"));
  EXPECT_TRUE(has_letter(L"F:\\"));
  EXPECT_EQ(files->GetDriveType(L"E:\\"), DriveType::kRemovable);

  {
    std::unique_ptr<File> file;
    OpenOptions options;
    options.access = kGenericWrite;
    options.disposition = CreateDisposition::kCreateNew;
    ASSERT_EQ(files->OpenFile(L"E:\\keep.txt", options, &file), kErrorSuccess);
    size_t written = 0;
    ASSERT_EQ(file->Write("content", 7, &written), kErrorSuccess);
  }
  // Writing E:\keep.txt lands under the root's devices/KX1/E directory.
  EXPECT_EQ(ReadHostFile(root_ / "devices" / "KX1" / "E" / "keep.txt"),
            "content");

  SetAttached(L"KX1", false);
  EXPECT_FALSE(has_letter(L"E:\\"));
  uint32_t attributes = 0;
  // While detached, the file cannot be reached through its drive letter.
  EXPECT_NE(files->GetAttributes(L"E:\\keep.txt", &attributes), kErrorSuccess);

  SetAttached(L"KX1", true);
  FindData info;
  ASSERT_EQ(files->GetFileInfo(L"E:\\keep.txt", &info), kErrorSuccess);
  EXPECT_EQ(info.size, 7u);

  // A locked drive's volumes cannot be reached.
  Change([](std::vector<SimulatedDrive>& drives) {
    drives[0].flags.locked = true;
  });
  EXPECT_FALSE(has_letter(L"E:\\"));
  KvxScanTable table;
  uint32_t count = 0;
  KVXScanForDevices(count, table);
  ASSERT_EQ(count, 1u);
  // The scan still lists the locked drive, but with "LOCKED" as its volume text.
  EXPECT_EQ(VolumesTextOf(table[0]), L"LOCKED");
}

TEST_F(DriverInterfaceTest, ActionTextsComeFromTheSettingsStore) {
  std::vector<wchar_t> action(kActionTextChars, L'x');
  // Before any action is written, the read fails and leaves an empty string.
  EXPECT_NE(KVXReadReg(L"KX1", action), 0);
  EXPECT_EQ(action[0], L'\0');
  auto settings = posix::OpenMachineSettingsStore();
  ASSERT_EQ(settings->CreateKey(RegistryHive::kLocalMachine, kButtonActionsKey,
                                nullptr),
            kErrorSuccess);
  ASSERT_EQ(
      settings->WriteString(RegistryHive::kLocalMachine, kButtonActionsKey,
                            L"KX1", L"KORVEX TAPSTONE SYNC"),
      kErrorSuccess);
  ASSERT_EQ(KVXReadReg(L"KX1", action), 0);
  EXPECT_EQ(std::wstring(action.data()), L"KORVEX TAPSTONE SYNC");
  // Cut to the buffer, with its terminator.
  std::vector<wchar_t> small(5, L'x');
  // Five characters of room hold four letters and the terminator, so "KORVEX TAPSTONE SYNC" reads
  // as "KORV".
  ASSERT_EQ(KVXReadReg(L"KX1", small), 0);
  EXPECT_EQ(std::wstring(small.data()), L"KORV");
  // A serial with no stored action still fails.
  EXPECT_NE(KVXReadReg(L"KX2", action), 0);
}

TEST_F(DriverInterfaceTest, DriveRequestsAnswerFromTheDrive) {
  // Sets one latched press, a failed mirror, 41 degrees and a 1394 front panel, then checks each
  // request's answer and error codes.
  Attach(L"KX1");
  Change([](std::vector<SimulatedDrive>& drives) {
    drives[0].latched_presses = 1;
    drives[0].mirror_failed = true;
    drives[0].temperature = 41;
    drives[0].panel.front_panel_1394 = true;
  });
  KvxScanTable table;
  uint32_t count = 0;
  KVXScanForDevices(count, table);
  ASSERT_EQ(count, 1u);
  const KVX_DEV_INFO_STRUCT& drive = table[0];

  // One press is reported by exactly one status inquiry.
  std::array<uint8_t, kDriveBlockBytes> block{};
  ASSERT_EQ(KVXSendVPDInquery(drive, kVpdPageStatus, block), 0);
  EXPECT_EQ(block[kVpdStatusCountOffset], 1);
  EXPECT_NE(block[8], 0);
  EXPECT_EQ(block[9], kVpdStatusMirrorFailed);
  // On the second inquiry byte 8 shows no press, while the mirror failure persists.
  ASSERT_EQ(KVXSendVPDInquery(drive, kVpdPageStatus, block), 0);
  EXPECT_EQ(block[8], 0);
  EXPECT_EQ(block[9], kVpdStatusMirrorFailed);

  ASSERT_EQ(KVXSendVPDInquery(drive, kVpdPageInterfaces, block), 0);
  EXPECT_EQ(block[kVpdInterfacesCountOffset], 1);
  EXPECT_EQ(block[4], kVpdInterfaceInUse | kSimulatedLink1394B);
  // Page 0x80 is not served and returns a nonzero error code.
  EXPECT_EQ(KVXSendVPDInquery(drive, 0x80, block), 50);

  ASSERT_EQ(KVXSendLogSense(drive, block, kLogPageSmart), 0);
  EXPECT_EQ(block[kSmartAttributesOffset], kSmartAttributeTemperature);
  EXPECT_EQ(block[kSmartAttributesOffset + 5], 41);
  // A short buffer is filled, never overrun.
  std::array<uint8_t, 4> short_buffer{};
  EXPECT_EQ(KVXSendLogSense(drive, short_buffer, kLogPageSmart), 0);
  EXPECT_EQ(short_buffer[0], 0x10);  // the page's revision byte

  std::array<uint8_t, kDriveBlockBytes> data{};
  data.fill(0x5A);
  // Block 1, written with 0x5A, reads back; block 2, never written, reads zeros.
  ASSERT_EQ(KVXSendDiscreteCmd(kDiscreteWrite, drive, data, 1, 1), 0);
  data.fill(0);
  ASSERT_EQ(KVXSendDiscreteCmd(kDiscreteRead, drive, data, 1, 1), 0);
  EXPECT_EQ(data[511], 0x5A);
  ASSERT_EQ(KVXSendDiscreteCmd(kDiscreteRead, drive, data, 2, 1), 0);
  EXPECT_EQ(data[0], 0);
  // A two-block read and a read of block 16 fail with the same code, while an unknown command code
  // gives a different one.
  EXPECT_EQ(KVXSendDiscreteCmd(kDiscreteRead, drive, data, 1, 2), 87);
  EXPECT_EQ(KVXSendDiscreteCmd(kDiscreteRead, drive, data, 16, 1), 87);
  EXPECT_EQ(KVXSendDiscreteCmd(0x230000, drive, data, 1, 1), 1);
  // The password command is refused whatever it is passed, since its wrapper always returns not
  // supported.
  EXPECT_EQ(KVXSendPasswordCmd(0, drive, block), 50);

  // A detached drive answers nothing, and loses its latched presses.
  SetAttached(L"KX1", false);
  // Both the inquiry and the read to a detached drive return the same error code.
  EXPECT_EQ(KVXSendVPDInquery(drive, kVpdPageStatus, block), 1167);
  EXPECT_EQ(KVXSendDiscreteCmd(kDiscreteRead, drive, data, 1, 1), 1167);
}

}  // namespace
}  // namespace korvex
