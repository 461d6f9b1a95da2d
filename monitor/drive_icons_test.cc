// Drive icons on real files: an install folder with the three icon
// folders, and a drive whose volumes E and F are folders of the test's
// machine root.
#include "monitor/drive_icons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/testing/fake_drive_backend.h"
#include "monitor/monitor_dialog.h"
#include "panelio/panel_library.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Whole file as bytes; a file that cannot be opened reads as an empty string.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Creates or truncates the file; binary mode keeps the "\r\n" line ends byte for byte.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Volumes such as "E:F:" are taken in pairs: each letter goes to the start of its own
// kVolumeEntryUnits-long entry followed by ':', so "E:F:" fills entries 0 and 1 and sets
// volumeCount to 2. "LOCKED" is instead stored as plain field text, whose second unit is neither
// ':' nor ' '.
KVX_DEV_INFO_STRUCT Drive(std::wstring_view product, bool mini,
                          std::wstring_view volumes = L"E:") {
  KVX_DEV_INFO_STRUCT drive{};
  SetFieldText(drive.productId, product);
  drive.miniFlag = mini ? 1 : 0;
  if (volumes == L"LOCKED") {
    SetFieldText(drive.volumes, volumes);
    return drive;
  }
  for (size_t i = 0; i < volumes.size(); i += 2) {
    drive.volumes[i / 2 * kVolumeEntryUnits] = volumes[i];
    drive.volumes[i / 2 * kVolumeEntryUnits + 1] = u':';
  }
  drive.volumeCount = static_cast<uint32_t>(volumes.size() / 2);
  return drive;
}

class DriveIconsTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    const fs::path icons = root_ / "drive_c" / "Korvex" / "IconFiles";
    for (const char* folder :
         {"tapstone ii", "tapstone iii", "tapstone iii Mini"}) {
      fs::create_directories(icons / folder);
      Write(icons / folder / "autorun.inf",
            std::string("[autorun]\r\nours=") + folder + "\r\n");
    }
    Write(icons / "tapstone ii" / "kvxicon1.ico", "icon1");
    Write(icons / "tapstone iii" / "kvxicon2.ico", "icon2");
    Write(icons / "tapstone iii Mini" / "kvxicon3.ico", "icon3");
    e_ = root_ / "E";
    f_ = root_ / "F";
    fs::create_directories(e_);
    fs::create_directories(f_);
    // One fake drive whose volumes E and F are the host folders e_ and f_; the file system is
    // built on the backend that holds it.
    FakeDrive drive{.serial = L"SN1"};
    for (const auto& [letter, folder] : {std::pair{L'E', e_}, {L'F', f_}}) {
      AttachedVolume volume;
      volume.letter = letter;
      volume.host_dir = folder.string();
      drive.volumes.push_back(volume);
    }
    backend_.Attach(std::move(drive));
    files_ = posix::NewPosixFileSystem(&backend_);
    // Settings are kept in a SQLite file under the machine root.
    settings_ = posix::OpenSqliteSettingsStore(root_ / "registry.db");
  }

  // Copy skips the setting; Check reads DriveIcon first.
  void Copy(const std::vector<KVX_DEV_INFO_STRUCT>& drives) {
    CopyDriveIcons(drives, L"C:\\Korvex\\", *files_, log_);
  }
  void Check(const std::vector<KVX_DEV_INFO_STRUCT>& drives) {
    CheckDriveIcons(drives, L"C:\\Korvex\\", *settings_, *files_, log_);
  }

  std::string Ours(const char* folder) {
    return Read(root_ / "drive_c" / "Korvex" / "IconFiles" / folder /
                "autorun.inf");
  }
  // Sorted file names of a folder, used to show that no staged or extra file is left behind.
  std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeDriveBackend backend_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<SettingsStore> settings_;
  PanelLibrary library_{nullptr, nullptr};
  LibraryLogger log_{&library_};
  fs::path e_;
  fs::path f_;
};

TEST_F(DriveIconsTest, EachModelGetsItsOwnFolderAndIcon) {
  struct Case {
    std::wstring product;
    bool mini;
    std::wstring_view folder;
    std::wstring_view icon;
  };
  // Rows cover a II with and without the mini flag, an id without the III substring, and a longer
  // III id; only a III with the mini flag picks the mini folder.
  const Case cases[] = {
      {L"Tapstone II", false, L"tapstone ii", L"kvxicon1.ico"},
      {L"Tapstone II", true, L"tapstone ii", L"kvxicon1.ico"},
      {L"Tapstone+", false, L"tapstone ii", L"kvxicon1.ico"},
      {L"Tapstone III", false, L"tapstone iii", L"kvxicon2.ico"},
      {L"Tapstone IIIs", false, L"tapstone iii", L"kvxicon2.ico"},
      {L"Tapstone III", true, L"tapstone iii Mini", L"kvxicon3.ico"},
  };
  for (const Case& c : cases) {
    const DriveIconSource source = DriveIconSourceFor(Drive(c.product, c.mini));
    EXPECT_EQ(source.folder, c.folder);
    EXPECT_EQ(source.icon, c.icon);
  }
}

TEST_F(DriveIconsTest, MiniDriveGetsOursOnEveryVolumeAndKeepsTheUsersAsBackup) {
  // Before copying to both volumes, E already holds a user's autorun and F a user's icon.
  Write(e_ / "autorun.inf", "[autorun]\r\nopen=users.exe\r\n");
  Write(f_ / "kvxicon3.ico", "the user's own icon");
  Copy({Drive(L"Tapstone III", true, L"E:F:")});
  const std::string ours = Ours("tapstone iii Mini");
  EXPECT_EQ(Read(e_ / "autorun.inf"), ours);
  EXPECT_EQ(Read(e_ / "autorun.inf.bak"), "[autorun]\r\nopen=users.exe\r\n");
  EXPECT_EQ(Read(e_ / "kvxicon3.ico"), "icon3");
  EXPECT_EQ(Read(f_ / "autorun.inf"), ours);
  // An icon already there is kept.
  EXPECT_EQ(Read(f_ / "kvxicon3.ico"), "the user's own icon");
  // Exactly these three names: every staged copy was renamed into place.
  EXPECT_EQ(Names(e_), (std::vector<std::string>{
                           "autorun.inf", "autorun.inf.bak", "kvxicon3.ico"}));
}

TEST_F(DriveIconsTest, OursAlreadyThereIsNotWrittenAgain) {
  Copy({Drive(L"Tapstone III", true)});
  // Two copies in a row: the second finds an equal autorun and must not write it again, since a
  // staged rename would give a new inode and write time.
  const auto written = fs::last_write_time(e_ / "autorun.inf");
  const auto inode = fs::status(e_ / "autorun.inf").type();
  struct stat before;
  ASSERT_EQ(::stat((e_ / "autorun.inf").c_str(), &before), 0);
  Copy({Drive(L"Tapstone III", true)});
  struct stat after;
  ASSERT_EQ(::stat((e_ / "autorun.inf").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(fs::last_write_time(e_ / "autorun.inf"), written);
  // The type taken before the second copy must still be a regular file.
  EXPECT_EQ(inode, fs::file_type::regular);
  EXPECT_EQ(Names(e_),
            (std::vector<std::string>{"autorun.inf", "kvxicon3.ico"}));
}

TEST_F(DriveIconsTest, BackupNeverReplacesAnEarlierOne) {
  // With .bak and .bak1 taken, the user's third version goes to .bak2 and the earlier backups keep
  // their content.
  Write(e_ / "autorun.inf", "third");
  Write(e_ / "autorun.inf.bak", "first");
  Write(e_ / "autorun.inf.bak1", "second");
  Copy({Drive(L"Tapstone III", true)});
  EXPECT_EQ(Read(e_ / "autorun.inf.bak"), "first");
  EXPECT_EQ(Read(e_ / "autorun.inf.bak1"), "second");
  EXPECT_EQ(Read(e_ / "autorun.inf.bak2"), "third");
  EXPECT_EQ(Read(e_ / "autorun.inf"), Ours("tapstone iii Mini"));
}

TEST_F(DriveIconsTest, OtherModelsKeepAnExistingAutorunFile) {
  // A model that is not mini: E's existing file stays with no backup, F, which had none, gets
  // ours, and E still gets the icon.
  Write(e_ / "autorun.inf", "users");
  Copy({Drive(L"Tapstone II", false, L"E:F:")});
  EXPECT_EQ(Read(e_ / "autorun.inf"), "users");
  EXPECT_EQ(Read(f_ / "autorun.inf"), Ours("tapstone ii"));
  EXPECT_EQ(Read(e_ / "kvxicon1.ico"), "icon1");
  EXPECT_FALSE(fs::exists(e_ / "autorun.inf.bak"));
}

// A folder or a link with our names is never written, nor through.
TEST_F(DriveIconsTest, FolderOrLinkWithOurNameIsLeftAlone) {
  // A file outside the volumes that the links point to; its unchanged content shows nothing was
  // written through a link.
  const fs::path outside = root_ / "outside.txt";
  Write(outside, "not the drive's");
  fs::create_directory(e_ / "autorun.inf");
  fs::create_symlink(outside, f_ / "autorun.inf");
  fs::create_directory(e_ / "kvxicon3.ico");
  fs::create_symlink(outside, f_ / "kvxicon3.ico");
  Copy({Drive(L"Tapstone III", true, L"E:F:")});
  EXPECT_TRUE(fs::is_directory(e_ / "autorun.inf"));
  EXPECT_TRUE(fs::is_symlink(f_ / "autorun.inf"));
  EXPECT_TRUE(fs::is_directory(e_ / "kvxicon3.ico"));
  EXPECT_TRUE(fs::is_symlink(f_ / "kvxicon3.ico"));
  EXPECT_EQ(Read(outside), "not the drive's");
  // Only the two folders remain in E: no staged copy was left beside them.
  EXPECT_EQ(Names(e_),
            (std::vector<std::string>{"autorun.inf", "kvxicon3.ico"}));
}

TEST_F(DriveIconsTest, LockedDriveGetsNothing) {
  // The volume field reads LOCKED, so the copier stops at the first entry and E stays empty.
  Copy({Drive(L"Tapstone III", true, L"LOCKED")});
  EXPECT_TRUE(Names(e_).empty());
}

TEST_F(DriveIconsTest, DriveIconValueSwitchesCopyingOff) {
  struct Case {
    const char* name;
    std::optional<RegistryValue> value;
    bool copied;
  };
  // Dword 256 is stored as 00 01 00 00, so its first byte is 0, while dword 1 starts with 01; text
  // "0" starts with the character '0', not a zero byte.
  const Case cases[] = {
      {"missing", std::nullopt, true},
      {"empty: as missing", RegistryValue{kRegBinary, ""}, true},
      {"first byte 0", RegistryValue{kRegBinary, std::string("\0\1", 2)},
       false},
      {"dword 0", RegistryValue{kRegDword, std::string(4, '\0')}, false},
      {"dword 256", RegistryValue{kRegDword, std::string("\0\1\0\0", 4)},
       false},
      {"dword 1", RegistryValue{kRegDword, std::string("\1\0\0\0", 4)}, true},
      {"text 0", RegistryValue{kRegSz, std::string("0\0\0\0", 4)}, true},
  };
  // Created once for all cases; only the value changes between them.
  ASSERT_EQ(
      settings_->CreateKey(RegistryHive::kLocalMachine, kTapstoneKey, nullptr),
      kErrorSuccess);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's value, so the missing case really has none.
    settings_->DeleteValue(RegistryHive::kLocalMachine, kTapstoneKey,
                           L"DriveIcon");
    if (c.value) {
      ASSERT_EQ(settings_->SetValue(RegistryHive::kLocalMachine, kTapstoneKey,
                                    L"DriveIcon", c.value->type, c.value->data),
                kErrorSuccess);
    }
    // Removed before each case so its presence afterwards shows whether copying ran; a drive that
    // is not mini gets ours only where none exists.
    fs::remove(e_ / "autorun.inf");
    Check({Drive(L"Tapstone III", false)});
    EXPECT_EQ(fs::exists(e_ / "autorun.inf"), c.copied);
  }
}

}  // namespace
}  // namespace korvex
