// The namespace over a drive backend: the letters of the attached drives'
// volumes come and go with the drives, and the backend is asked for its
// volumes again only after it reported a change.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/testing/fake_drive_backend.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "platform/testing/machine_root_test.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Each test gets a machine root holding the drive_c and kx1-e folders, plus a POSIX file system
// that takes its attached drives from drives_.
class DriveLettersTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    fs::create_directories(root_ / "drive_c");
    fs::create_directories(root_ / "kx1-e");
    files_ = posix::NewPosixFileSystem(&drives_);
  }

  // A drive with serial KX1 whose only volume is E, NTFS, backed by the kx1-e folder from SetUp,
  // so anything made through E: lands there.
  FakeDrive DriveWithE() {
    FakeDrive drive{.serial = L"KX1"};
    AttachedVolume e;
    e.letter = L'E';
    e.file_system = L"NTFS";
    e.host_dir = (root_ / "kx1-e").string();
    drive.volumes = {e};
    return drive;
  }

  // Roots are matched in the full form of letter, colon and backslash, as in E:\.
  bool HasLetter(wchar_t letter) {
    const std::vector<std::wstring> roots = files_->GetLogicalDriveStrings();
    return std::find(roots.begin(), roots.end(),
                     std::wstring{letter, L':', L'\\'}) != roots.end();
  }

  // Only the error code matters here; the attributes are discarded.
  Win32Error Attributes(const std::wstring& path) {
    uint32_t attributes = 0;
    return files_->GetAttributes(path, &attributes);
  }

  FakeDriveBackend drives_;
  std::unique_ptr<FileSystem> files_;
};

TEST_F(DriveLettersTest, AnAttachedVolumeResolvesUntilItsDriveLeaves) {
  EXPECT_FALSE(HasLetter(L'E'));
  EXPECT_EQ(Attributes(L"E:\\"), kErrorPathNotFound);

  drives_.Attach(DriveWithE());
  ASSERT_TRUE(HasLetter(L'E'));
  EXPECT_EQ(files_->GetDriveType(L"E:\\"), DriveType::kRemovable);
  ASSERT_EQ(files_->CreateDirectory(L"E:\\Backups"), kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(root_ / "kx1-e" / "Backups"));

  // A locked drive's volume cannot be reached, and is back once unlocked.
  drives_.SetLocked(L"KX1", true);
  EXPECT_EQ(Attributes(L"E:\\Backups"), kErrorPathNotFound);
  drives_.SetLocked(L"KX1", false);
  EXPECT_EQ(Attributes(L"E:\\Backups"), kErrorSuccess);

  drives_.Detach(L"KX1");
  EXPECT_FALSE(HasLetter(L'E'));
  EXPECT_EQ(Attributes(L"E:\\Backups"), kErrorPathNotFound);
}

TEST_F(DriveLettersTest, VolumesAreListedAgainOnlyAfterAChange) {
  drives_.Attach(DriveWithE());
  EXPECT_EQ(Attributes(L"E:\\"), kErrorSuccess);
  // Counts how often the backend's volumes were listed; the first resolution of E: after the
  // attach lists them once.
  const int after_first = drives_.list_calls();
  EXPECT_EQ(after_first, 1);
  // Repeated lookups of E: and C: and of the drive list all reuse the earlier listing, so the
  // count must not move.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Attributes(L"E:\\"), kErrorSuccess);
    EXPECT_EQ(Attributes(L"C:\\"), kErrorSuccess);
    EXPECT_TRUE(HasLetter(L'E'));
  }
  EXPECT_EQ(drives_.list_calls(), after_first);

  // A press is no change of the volumes.
  drives_.Press(L"KX1");
  EXPECT_EQ(Attributes(L"E:\\"), kErrorSuccess);
  EXPECT_EQ(drives_.list_calls(), after_first);

  drives_.Detach(L"KX1");
  EXPECT_EQ(Attributes(L"E:\\"), kErrorPathNotFound);
  // A detach is a change, so the next lookup lists exactly once more and finds E: gone.
  EXPECT_EQ(drives_.list_calls(), after_first + 1);
}

TEST_F(DriveLettersTest, ABackendThatCannotBeReadShowsNoDriveAndIsAskedAgain) {
  drives_.Attach(DriveWithE());
  // With the backend unreadable, E: disappears while C: still resolves. Once it is readable again,
  // E: returns without a new attach, so a failed read is not kept as the answer.
  drives_.SetBroken(true);
  EXPECT_FALSE(HasLetter(L'E'));
  EXPECT_EQ(Attributes(L"C:\\"), kErrorSuccess);
  drives_.SetBroken(false);
  EXPECT_TRUE(HasLetter(L'E'));
}

}  // namespace
}  // namespace korvex
