/*
 * Tests MountSnapshots directly and through the POSIX file system, each test under a fresh machine
 * root from MachineRootTest. The direct tests count file reads, host-table reads and drive
 * listings to show that work happens only on a change. They compare snapshot pointers to show that
 * unchanged inputs return the very same snapshot. The file-system tests show where each input is
 * looked at: the mounts file when a folder is opened or listed, attached drives at every lookup,
 * and removable lines only while something is mounted on their folder.
 */
#include "platform/posix/mount_snapshots.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/posix/host_paths.h"
#include "platform/posix/posix_file_system.h"
#include "platform/testing/fake_attached_volumes.h"
#include "platform/testing/machine_root_test.h"
#include "platform/testing/test_mounts.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class MountSnapshotsTest : public korvex::testing::MachineRootTest {
 public:  // for the cases' own steps
  fs::path Mounts() const { return root_ / "mounts"; }

  void WriteInPlace(const std::string& text) {
    // Truncates and rewrites the same file; WriteByRename below replaces the file with a new one
    // instead.
    std::ofstream(Mounts(), std::ios::binary | std::ios::trunc) << text;
  }

  void WriteByRename(const std::string& text) {
    fs::path temporary = root_ / "mounts.new";
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, Mounts());
  }

 protected:
  // Waits until a write made before now is old enough for its identity to
  // be trusted.
  static void WaitOutTimestampTick() {
    // The settle period plus a 5 ms margin.
    std::this_thread::sleep_for(DefaultTimestampSettle() +
                                std::chrono::milliseconds(5));
  }

  // Where the table puts "E:\x"; "<none>" when E: is unknown.
  static std::string HostOfE(const MountTable& table) {
    HostPath host;
    // For the line "E:\t/srv/aa\tfixed", "E:\x" resolves to "/srv/aa/x".
    if (ResolveHostPath(L"E:\\x", PathRules{}, table, &host) != kErrorSuccess) {
      return "<none>";
    }
    return host.path;
  }
};

TEST_F(MountSnapshotsTest, ChangesOfTheMountsFileAreSeenAtTheNextRefresh) {
  struct Case {
    const char* change;
    bool wait_before_change;  // the first version's identity is trusted
    std::function<void(MountSnapshotsTest&)> apply;
    std::string expected;
  };
  // Each replacement below, except the delete and the longer folder, has the same length as this
  // version.
  const std::string first = "E:\t/srv/aa\tfixed\n";
  const Case cases[] = {
      {"edit in place", true,
       [](MountSnapshotsTest& t) {
         t.WriteInPlace("E:\t/srv/longer\tfixed\n");
       },
       "/srv/longer/x"},
      {"replace by rename", true,
       [](MountSnapshotsTest& t) { t.WriteByRename("E:\t/srv/bb\tfixed\n"); },
       "/srv/bb/x"},
      {"delete", true, [](MountSnapshotsTest& t) { fs::remove(t.Mounts()); },
       "<none>"},
      // Same size, and the modification time put back: only the change
      // time, or nothing when the write shares the clock's tick, tells.
      {"same size, same modification time, right after the read", false,
       [](MountSnapshotsTest& t) {
         struct stat before {};
         ASSERT_EQ(stat(t.Mounts().c_str(), &before), 0);
         t.WriteInPlace("E:\t/srv/cc\tfixed\n");
         // times[0] restores the access time and times[1] the modification time, so size and
         // modification time both match the first version.
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, t.Mounts().c_str(), times, 0), 0);
       },
       "/srv/cc/x"},
      {"same size, after the identity was trusted", true,
       [](MountSnapshotsTest& t) { t.WriteInPlace("E:\t/srv/dd\tfixed\n"); },
       "/srv/dd/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case starts by renaming in the first version, so every case begins with a new file.
    WriteByRename(first);
    if (c.wait_before_change) WaitOutTimestampTick();
    // A fresh instance with no drives, so its first Refresh reads the file.
    MountSnapshots mounts(nullptr);
    ASSERT_EQ(HostOfE(*mounts.Refresh()), "/srv/aa/x");
    c.apply(*this);
    EXPECT_EQ(HostOfE(*mounts.Refresh()), c.expected);
  }
}

TEST_F(MountSnapshotsTest, AMountsFileThatAppearsIsSeenAtTheNextRefresh) {
  MountSnapshots mounts(nullptr);
  // With no mounts file, E: is unknown.
  EXPECT_EQ(HostOfE(*mounts.Refresh()), "<none>");
  WriteInPlace("E:\t/srv/new\tfixed\n");
  EXPECT_EQ(HostOfE(*mounts.Refresh()), "/srv/new/x");
}

TEST_F(MountSnapshotsTest, NothingIsReadOrRebuiltWhileNothingChanged) {
  korvex::testing::FakeAttachedVolumes drives;
  drives.Set({{L'F', L"NTFS", "/srv/f", L"KX1"}});
  WriteInPlace("E:\t/srv/e\tfixed\n");
  MountSnapshots mounts(&drives);

  // Right after a write the file is read at every refresh (a second write
  // could hide in the same tick), yet equal entries keep the snapshot.
  MountTableSnapshot fresh = mounts.Refresh();
  // The file is read again, but it yields the same entries, so the same snapshot pointer is
  // returned.
  EXPECT_EQ(mounts.Refresh(), fresh);

  WaitOutTimestampTick();
  MountTableSnapshot settled = mounts.Refresh();
  // Baselines for checking that the 50 rounds below neither read the file nor list the drives.
  const uint64_t reads = mounts.mounts_file_reads();
  const int listings = drives.list_calls();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(mounts.Refresh(), settled);
    EXPECT_EQ(mounts.Current(), settled);
  }
  EXPECT_EQ(mounts.mounts_file_reads(), reads);
  EXPECT_EQ(drives.list_calls(), listings);

  // A drive change makes a new snapshot without reading the file, and
  // leaves the old one as it was for whoever still holds it.
  drives.Set({});
  MountTableSnapshot detached = mounts.Current();
  EXPECT_NE(detached, settled);
  EXPECT_EQ(mounts.mounts_file_reads(), reads);
  HostPath host;
  EXPECT_EQ(ResolveHostPath(L"F:\\x", PathRules{}, *detached, &host),
            kErrorPathNotFound);
  // The older snapshot still maps F:, because snapshots are never modified.
  EXPECT_EQ(ResolveHostPath(L"F:\\x", PathRules{}, *settled, &host),
            kErrorSuccess);
  EXPECT_EQ(HostOfE(*detached), "/srv/e/x");
}

TEST_F(MountSnapshotsTest, TheHostMountTableIsAskedOnlyForLinesThatNeedIt) {
  const fs::path info = root_ / "mountinfo";
  // Two mounts: device 254:1 on "/" and device 8:17 on "/media/usb".
  std::ofstream(info) << "1 0 254:1 / / rw - ext4 /dev/vda1 rw\n"
                         "30 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n";
  int probes = 0;
  MountSnapshots mounts(nullptr, DefaultTimestampSettle(),
                        HostMounts(info.string(), [&](dev_t device) {
                          ++probes;
                          std::optional<FileSystemTags> tags;
                          if (device == makedev(8, 17)) {
                            tags = FileSystemTags{.uuid = "1234-ABCD",
                                                  .label = "STICK"};
                          }
                          return tags;
                        }));
  // A fixed line and a remote line with plain folders need no host table, so ten refreshes read it
  // zero times.
  WriteInPlace("E:\t/srv/e\tfixed\n\\\\nas\\pub\t/mnt/pub\tremote\n");
  for (int i = 0; i < 10; ++i) mounts.Refresh();
  EXPECT_EQ(HostOfE(*mounts.Current()), "/srv/e/x");
  EXPECT_EQ(mounts.host_mounts_reads(), 0u);

  struct Case {
    const char* line;
    std::string host_of_e;
  };
  // A removable line resolves only when its folder is a mount point. UUID matching ignores case:
  // "1234-abcd" finds the device tagged "1234-ABCD". A label nobody has leaves E: unknown.
  const Case cases[] = {
      {"E:\t/media/usb\tremovable\n", "/media/usb/x"},
      {"E:\t/media/gone\tremovable\n", "<none>"},
      {"E:\tUUID=1234-abcd\tfixed\n", "/media/usb/x"},
      {"E:\tLABEL=none\tremovable\n", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteByRename(c.line);
    EXPECT_EQ(HostOfE(*mounts.Refresh()), c.host_of_e);
  }
  // Read once, and each device probed once, for all these lines.
  EXPECT_EQ(mounts.host_mounts_reads(), 1u);
  // The two mountinfo devices, 254:1 and 8:17, are each probed once.
  EXPECT_EQ(probes, 2);
}

TEST_F(MountSnapshotsTest, AFailedDriveListingIsAskedAgainAtTheNextLookup) {
  korvex::testing::FakeAttachedVolumes drives;
  drives.Set({{L'F', L"NTFS", "/srv/f", L"KX1"}});
  // The listing fails, but the volume stays configured for when it works again.
  drives.SetBroken(true);
  MountSnapshots mounts(&drives);
  HostPath host;
  EXPECT_EQ(ResolveHostPath(L"F:\\x", PathRules{}, *mounts.Current(), &host),
            kErrorPathNotFound);
  drives.SetBroken(false);  // the count did not move
  EXPECT_EQ(ResolveHostPath(L"F:\\x", PathRules{}, *mounts.Current(), &host),
            kErrorSuccess);
  EXPECT_EQ(host.path, "/srv/f/x");
}

// The file system: a folder opened or listed is where the mounts file is
// checked; a drive's coming and going counts at every lookup.
class SnapshotFileSystemTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    // drive_c is the folder MergeMountTable gives C: by default.
    for (const char* name : {"drive_c", "a", "b", "drive"}) {
      fs::create_directories(root_ / name);
      std::ofstream(root_ / name / "file.txt") << name;
    }
    files_ = NewPosixFileSystem(&drives_);
  }
  void TearDown() override {
    files_.reset();
    MachineRootTest::TearDown();
  }

  // Written by rename, so each edit replaces the file rather than rewriting it in place.
  void MapE(const char* folder) {
    fs::path temporary = root_ / "mounts.new";
    std::ofstream(temporary, std::ios::binary)
        << "E:\t" << (root_ / folder).string() << "\tfixed\n";
    fs::rename(temporary, root_ / "mounts");
  }

  Win32Error Info(const std::wstring& path) {
    FindData data;
    return files_->GetFileInfo(path, &data);
  }

  korvex::testing::FakeAttachedVolumes drives_;
  std::unique_ptr<FileSystem> files_;
};

TEST_F(SnapshotFileSystemTest, AMountsEditIsSeenFromTheNextFolderOpened) {
  MapE("a");
  std::ofstream(root_ / "b" / "only-in-b.txt") << "b";
  // The first lookup reads the file, which maps E: to "a", so the file that exists only in "b" is
  // not found.
  EXPECT_EQ(Info(L"E:\\only-in-b.txt"), kErrorFileNotFound);
  struct Refresh {
    const char* how;
    std::function<Win32Error(FileSystem&)> run;
  };
  const Refresh refreshes[] = {
      {"open a folder",
       [](FileSystem& files) {
         std::unique_ptr<Folder> folder;
         return files.OpenFolder(L"C:\\", &folder);
       }},
      {"list a folder",
       [](FileSystem& files) {
         FindData data;
         std::unique_ptr<FindHandle> handle;
         return files.FindFirst(L"C:\\*", &data, &handle);
       }},
  };
  for (const Refresh& refresh : refreshes) {
    SCOPED_TRACE(refresh.how);
    // Reset to "a" each round, so each way of refreshing is shown switching E: from "a" to "b".
    MapE("a");
    ASSERT_EQ(refresh.run(*files_), kErrorSuccess);
    EXPECT_EQ(Info(L"E:\\only-in-b.txt"), kErrorFileNotFound);
    MapE("b");
    ASSERT_EQ(refresh.run(*files_), kErrorSuccess);
    EXPECT_EQ(Info(L"E:\\only-in-b.txt"), kErrorSuccess);
  }
}

TEST_F(SnapshotFileSystemTest, ADetachedDrivesLetterStopsResolvingAtOnce) {
  const AttachedVolume g{L'G', L"NTFS", (root_ / "drive").string(), L"KX1"};
  drives_.Set({g});
  EXPECT_EQ(Info(L"G:\\file.txt"), kErrorSuccess);
  drives_.Set({});  // detached mid-walk: no folder opened since
  EXPECT_EQ(Info(L"G:\\file.txt"), kErrorPathNotFound);
  std::unique_ptr<File> file;
  // Creating a file under the detached letter fails the same way, and nothing lands in the host
  // folder.
  EXPECT_EQ(files_->OpenFile(
                L"G:\\new.txt",
                OpenOptions{.access = kGenericWrite,
                            .disposition = CreateDisposition::kCreateAlways},
                &file),
            kErrorPathNotFound);
  EXPECT_FALSE(fs::exists(root_ / "drive" / "new.txt"));
  drives_.Set({g});
  EXPECT_EQ(Info(L"G:\\file.txt"), kErrorSuccess);
}

// A removable line is a drive while something is mounted on its folder:
// before and after, its letter is not listed, has no root, and nothing is
// read from or written into the folder that is left (nor, for a deeper
// prefix, into the drive above it).
TEST_F(SnapshotFileSystemTest, ARemovableLineIsADriveOnlyWhileItIsMounted) {
  const fs::path stick = root_ / "stick";
  const fs::path music = root_ / "drive_c" / "Users" / "ann" / "Music";
  fs::create_directories(stick);
  fs::create_directories(music);
  std::ofstream(stick / "file.txt") << "left in the empty mount point";
  // E: points at an empty mount point that holds a file of its own. Music is a deeper prefix
  // inside C:'s folder.
  std::ofstream(root_ / "mounts")
      << "E:\t" << stick.string() << "\tremovable\n"
      << "C:\\Users\\ann\\Music\t" << music.string() << "\tremovable\n";

  auto expect_not_ready = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_THAT(files_->GetLogicalDriveStrings(),
                ElementsAre(L"C:\\", L"Z:\\"));
    EXPECT_EQ(files_->GetDriveType(L"E:\\"), DriveType::kNoRootDir);
    EXPECT_EQ(Info(L"E:\\file.txt"), kErrorPathNotFound);
    std::unique_ptr<Folder> folder;
    EXPECT_EQ(files_->OpenFolder(L"E:\\", &folder), kErrorPathNotFound);
    EXPECT_EQ(files_->CreateDirectory(L"E:\\Korvex backup"),
              kErrorPathNotFound);
    // The deeper removable prefix blocks writes below it, even though C: itself is present.
    EXPECT_EQ(files_->CreateDirectory(L"C:\\Users\\ann\\Music\\x"),
              kErrorPathNotFound);
    EXPECT_EQ(files_->GetDriveType(L"C:\\"), DriveType::kFixed);
    EXPECT_FALSE(fs::exists(stick / "Korvex backup"));
    EXPECT_FALSE(fs::exists(music / "x"));
  };
  expect_not_ready("never mounted");

  std::unique_ptr<korvex::testing::TestMount> mount;
  const std::string why = korvex::testing::TestMount::Tmpfs(stick, &mount);
  // Skips where a tmpfs cannot be mounted on the folder.
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_THAT(files_->GetLogicalDriveStrings(),
              ElementsAre(L"C:\\", L"E:\\", L"Z:\\"));
  EXPECT_EQ(files_->GetDriveType(L"E:\\"), DriveType::kRemovable);
  EXPECT_EQ(files_->CreateDirectory(L"E:\\Korvex backup"), kErrorSuccess);
  EXPECT_TRUE(fs::exists(stick / "Korvex backup"));
  EXPECT_EQ(Info(L"E:\\file.txt"), kErrorFileNotFound);  // the drive's own

  ASSERT_TRUE(mount->Unmount());
  expect_not_ready("unmounted");
}

}  // namespace
}  // namespace korvex::posix
