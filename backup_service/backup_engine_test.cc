#include "backup_service/backup_engine.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "backup_service/backup_test_machine.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using backup_test::BackupMachine;
using backup_test::FileTimeOf;
using backup_test::kBaseTime;
using backup_test::kSecond;
using backup_test::PutHost;
using backup_test::ReadHost;
using backup_test::SetFileTime;
using korvex::testing::FileOperation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

class BackupEngineTest : public BackupMachine {
 protected:
  void TearDown() override {
    for (const fs::path& mount : mounts_) umount2(mount.c_str(), MNT_DETACH);
    BackupMachine::TearDown();
  }

  fs::path Source(const std::string& relative) const {
    return c_ / "Data" / relative;
  }
  // Changes a source file and makes it 10 s newer than anything before.
  void Change(const std::string& relative, const std::string& content) {
    now_ += 10 * kSecond;
    PutHost(Source(relative), content, now_);
  }
  std::vector<std::string> Levels(const std::string& relative, int count) {
    std::vector<std::string> held;
    for (int n = 1; n <= count; ++n)
      held.push_back(ReadHost(Backup(relative, n)));
    return held;
  }
  fs::path Backup(const std::string& relative, int n = 1) const {
    return AtLevelOf("Data/" + relative, n);
  }
  fs::path AtLevelOf(const std::string& relative, int n) const {
    return BackupMachine::AtLevel(relative, n);
  }
  // Names of every file below the backup root whose name says it is a
  // leftover: a temporary copy or a version moved aside.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(BackupRoot(e_), ignored);
         it != fs::recursive_directory_iterator(); ++it) {
      std::string name = it->path().filename().string();
      if (name.starts_with(".korvex-")) found.push_back(name);
    }
    return found;
  }
  // Mounts a file system for the test, or says why it cannot.
  std::string Mount(const char* type, const fs::path& where,
                    const char* options) {
    if (geteuid() != 0) return "mounting needs root";
    fs::create_directories(where);
    if (mount(type, where.c_str(), type, 0, options) != 0) {
      return std::string("mount ") + type + ": " + std::strerror(errno);
    }
    mounts_.push_back(where);
    return "";
  }

  // Every entry below a folder with its content ("<dir>" for folders,
  // "-> target" for links), to show that nothing there changed.
  static std::map<std::string, std::string> TreeOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = fs::relative(it->path(), folder).string();
      if (it->is_symlink()) {
        tree[name] = "-> " + fs::read_symlink(it->path()).string();
      } else if (it->is_directory()) {
        tree[name] = "<dir>";
      } else {
        tree[name] = ReadHost(it->path());
      }
    }
    return tree;
  }
  static unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  FileTime now_ = kBaseTime;
  std::vector<fs::path> mounts_;
};

TEST_F(BackupEngineTest, SixBackupsKeepTheFourVersionsBeforeTheCurrentOne) {
  SetHistoryMax("E:\t5\n");
  WriteSet(Entry(L"C:\\Data"));
  for (int i = 1; i <= 6; ++i) {
    Change("report.txt", "v" + std::to_string(i));
    ASSERT_TRUE(RunBackup()) << "run " << i;
  }
  EXPECT_THAT(Levels("report.txt", 6),
              ElementsAre("v6", "v5", "v4", "v3", "v2", "<none>"));
  EXPECT_THAT(Leftovers(), IsEmpty());
  EXPECT_THAT(ResultLines(), IsEmpty());
  EXPECT_EQ(LastBkStat(), 0);
  // The copy keeps its source's time, so an unchanged file is left alone.
  EXPECT_EQ(FileTimeOf(Backup("report.txt")), now_);
  ASSERT_TRUE(RunBackup());
  EXPECT_EQ(Progress().filesCopied, 0u);
}

TEST_F(BackupEngineTest, MaximumOfOneOrLessOrNoNumberKeepsNoHistory) {
  WriteSet(Entry(L"C:\\Data"));
  for (const char* max : {"0", "1", "none"}) {
    SCOPED_TRACE(max);
    fs::remove_all(BackupRoot(e_));
    SetHistoryMax(std::string("E:\t") + max + "\n");
    for (const char* version : {"a", "b", "c"}) {
      Change("report.txt", version);
      ASSERT_TRUE(RunBackup());
    }
    EXPECT_EQ(ReadHost(Backup("report.txt")), "c");
    EXPECT_FALSE(fs::exists(BackupRoot(e_) / "History" / "Level2"));
    EXPECT_EQ(LastBkStat(), 0);
  }
}

TEST_F(BackupEngineTest, FolderAtALevelIsANameCollisionAndNothingIsCopied) {
  WriteSet(Entry(L"C:\\Data"));
  Change("report.txt", "v1");
  ASSERT_TRUE(RunBackup());
  Change("report.txt", "v2");
  ASSERT_TRUE(RunBackup());
  fs::create_directories(Backup("report.txt", 3));  // a folder at Level3
  Change("report.txt", "v3");
  ASSERT_TRUE(RunBackup());

  EXPECT_THAT(ResultLines(),
              ElementsAre(L"C:\\Data\\report.txt\t\tError ( file name "
                          L"collision )"));
  EXPECT_THAT(Levels("report.txt", 2), ElementsAre("v2", "v1"));
  EXPECT_TRUE(fs::is_directory(Backup("report.txt", 3)));
  EXPECT_EQ(LastBkStat(), 1);
  EXPECT_EQ(DevName(), L"E: SERE\n");
}

// A copy that fails at any step leaves the backup copy and every level as
// they were, also when every level was taken (the oldest version waits
// aside until the new copy is in place).
TEST_F(BackupEngineTest, FailedCopyLeavesTheBackupAndEveryLevelAsTheyWere) {
  struct Case {
    const char* name;
    FileOperation operation;
    Win32Error error;
    const char* max;
    const wchar_t* message;
  } cases[] = {
      {"commit fails after the shift", FileOperation::kCommitCopy,
       kErrorAccessDenied, "5", L"Access denied"},
      {"commit fails with every level taken", FileOperation::kCommitCopy,
       kErrorWriteFault, "3", L"Internal Error 2"},
      {"source locked", FileOperation::kStageCopy, kErrorSharingViolation, "5",
       L"Internal Error 2"},
      {"source gone", FileOperation::kStageCopy, kErrorFileNotFound, "5",
       L"Source or destination file invalid"},
      {"shift fails", FileOperation::kMoveFile, kErrorAccessDenied, "5",
       L"Internal Error 8211"},
  };
  WriteSet(Entry(L"C:\\Data"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(BackupRoot(e_));
    fs::remove_all(data_ / "log");
    SetHistoryMax(std::string("E:\t") + c.max + "\n");
    for (const char* version : {"v1", "v2", "v3"}) {
      Change("report.txt", version);
      ASSERT_TRUE(RunBackup());
    }
    const std::vector<std::string> before = Levels("report.txt", 4);

    Change("report.txt", "v4");
    files_->FailCall(c.operation, 1, c.error);
    ASSERT_TRUE(RunBackup());
    files_->ClearFaults();

    EXPECT_EQ(Levels("report.txt", 4), before);
    EXPECT_THAT(Leftovers(), IsEmpty());
    EXPECT_THAT(ResultLines(), ElementsAre(std::wstring(L"C:\\Data\\report.txt"
                                                        L"\t\t") +
                                           c.message));
    EXPECT_EQ(LastBkStat(), 1);

    // The next run copies the file as usual.
    ASSERT_TRUE(RunBackup());
    EXPECT_EQ(ReadHost(Backup("report.txt")), "v4");
    EXPECT_EQ(ReadHost(Backup("report.txt", 2)), "v3");
    EXPECT_EQ(LastBkStat(), 0);
  }
}

// When a file counts as changed: by a second of last-write time (two on a
// volume that keeps times in 2-second steps), or by its size when the times
// agree that closely. A backup copy newer than its source is kept.
TEST_F(BackupEngineTest, TimeAndSizeDecideWhetherAFileIsCopied) {
  struct Case {
    const char* name;
    FileTime source_newer_by;
    bool same_size;
    bool fat;
    bool copied;
  } cases[] = {
      {"half a second newer", kSecond / 2, true, false, false},
      {"one second newer", kSecond, true, false, true},
      {"a second less a unit newer", kSecond - 1, true, false, false},
      {"same time, other size", 0, false, false, true},
      {"0.9 s newer, other size", kSecond * 9 / 10, false, false, true},
      {"backup 0.5 s newer, other size", -kSecond / 2, false, false, true},
      {"backup newer, other size", -5 * kSecond, false, false, false},
      {"backup newer, same size", -5 * kSecond, true, false, false},
      {"1.5 s newer on FAT", kSecond * 3 / 2, true, true, false},
      {"2 s newer on FAT", 2 * kSecond, true, true, true},
      {"1.5 s newer on FAT, other size", kSecond * 3 / 2, false, true, true},
  };
  WriteSet(Entry(L"C:\\Data"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(BackupRoot(e_));
    files_->volume_hook = nullptr;
    if (c.fat) {
      files_->volume_hook = [](const std::wstring& path,
                               VolumeInformation* info) {
        if (!path.starts_with(L"E:")) return false;
        *info = VolumeInformation{L"FAT", 2 * kSecond, false};
        return true;
      };
    }
    PutHost(Source("f.txt"), "live", kBaseTime + c.source_newer_by);
    PutHost(Backup("f.txt"), c.same_size ? "back" : "backup", kBaseTime);
    ASSERT_TRUE(RunBackup());
    EXPECT_EQ(ReadHost(Backup("f.txt")),
              c.copied ? "live" : (c.same_size ? "back" : "backup"));
    EXPECT_EQ(Progress().filesCopied, c.copied ? 1u : 0u);
  }
}

TEST_F(BackupEngineTest,
       HiddenSystemAndOfflineEntriesAreSilentEncryptedIsLogged) {
  if (!XattrsWork()) GTEST_SKIP() << "no user extended attributes here";
  WriteSet(Entry(L"C:\\Data"));
  PutHost(Source("plain.txt"), "p");
  PutHost(Source(".dotfile"), "d");
  PutHost(Source(".dothidden"), "dh");
  SetDosAttributes(Source(".dothidden"), "0x2");
  PutHost(Source("hidden.txt"), "h");
  SetDosAttributes(Source("hidden.txt"), "0x2");
  PutHost(Source("system.txt"), "s");
  SetDosAttributes(Source("system.txt"), "0x4");
  PutHost(Source("offline.txt"), "o");
  SetDosAttributes(Source("offline.txt"), "0x1000");
  PutHost(Source("HiddenFolder/inside.txt"), "i");
  SetDosAttributes(Source("HiddenFolder"), "0x2");
  PutHost(Source("secret.txt"), "e");
  SetDosAttributes(Source("secret.txt"), "0x4000");

  ASSERT_TRUE(RunBackup());

  std::vector<std::string> copied;
  for (const auto& entry : fs::recursive_directory_iterator(Backup(""))) {
    copied.push_back(fs::relative(entry.path(), Backup("")).string());
  }
  // Hidden is the attribute alone: a leading dot is an ordinary name.
  EXPECT_THAT(copied, UnorderedElementsAre(".dotfile", "plain.txt"));
  EXPECT_THAT(ResultLines(),
              ElementsAre(L"C:\\Data\\secret.txt\t\tNot Supported/File skipped "
                          L"(backup of system,hidden,encripted,or compressed "
                          L"files is not supported)"));
  EXPECT_EQ(LastBkStat(), 0);  // an encrypted file fails nothing
}

// A Linux home as people have it: every regular file reaches the drive
// byte for byte, whatever its name, however deep; a link is left out.
TEST_F(BackupEngineTest, AHomeTreeArrivesWholeAndLinksStayOut) {
  std::map<std::string, std::string> files = {
      {".bashrc", "alias ll='ls -l'\n"},
      {".ssh/id", "-----BEGIN OPENSSH PRIVATE KEY-----\n"},
      {".ssh/known_hosts", "host key\n"},
      {".config/x", "x settings"},
      {".config/app/.state", "nested dot file"},
      {"colon:in name.txt", "colon"},
      {"back\\slash.txt", "backslash"},
      {"what?.txt", "question"},
      {"star*pipe|quote\".txt", "more reserved characters"},
      {"\xF0\x9F\x98\x80 smile.txt", "emoji"},
      {"bad\xFF"
       "byte.txt",
       "invalid UTF-8"},
      {"Docs/\xC3\x9C"
       "bersicht.txt",
       std::string(5000, 'u')},
      {"empty.txt", ""},
  };
  // Deep: the source path just within the ordinary 260 characters, so that
  // its place on the drive lies beyond them.
  std::string deep;
  for (int i = 0; 8 + deep.size() < 236; ++i) {
    deep += "folder-" + std::to_string(i) + "/";
  }
  files[deep + "deep.txt"] = "deep";
  for (const auto& [relative, content] : files) {
    PutHost(Source(relative), content);
  }
  ASSERT_EQ(chmod(Source(".ssh").c_str(), 0700), 0);
  ASSERT_EQ(chmod(Source(".ssh/id").c_str(), 0600), 0);
  fs::create_symlink(Source(".ssh/id"), Source("id_link"));
  fs::create_directory_symlink(Source(".config"), Source("config_link"));
  WriteSet(Entry(L"C:\\Data"));

  ASSERT_TRUE(RunBackup());

  std::map<std::string, std::string> on_drive;
  for (const auto& [name, content] : TreeOf(Backup(""))) {
    if (content != "<dir>") on_drive[name] = content;
  }
  EXPECT_EQ(on_drive, files);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Backup("id_link"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Backup("config_link"))));
  EXPECT_EQ(ModeOf(Backup(".ssh")), 0700u);
  EXPECT_EQ(ModeOf(Backup(".ssh/id")), 0600u);
  EXPECT_THAT(ResultLines(), IsEmpty());
  EXPECT_EQ(LastBkStat(), 0);

  // The next run finds every copy current: nothing is copied again.
  ASSERT_TRUE(RunBackup());
  EXPECT_EQ(Progress().filesCopied, 0u);
}

TEST_F(BackupEngineTest, PathsTooLongForTheOrdinaryFormFailTheDevice) {
  // C:\Data\<200>\<70>: the file's path passes 260 characters; so does
  // the folder's below it.
  const std::string deep(200, 'd');
  const std::string name(70, 'n');
  PutHost(Source(deep + "/" + name), "too long a path");
  PutHost(Source(deep + "/" + name + "_folder/x.txt"), "inside");
  PutHost(Source(deep + "/short.txt"), "fits");
  WriteSet(Entry(L"C:\\Data"));
  ASSERT_TRUE(RunBackup());

  const std::wstring folder = L"C:\\Data\\" + std::wstring(200, L'd') + L"\\";
  EXPECT_THAT(
      ResultLines(),
      ElementsAre(folder + std::wstring(70, L'n') +
                      L"\t\tSource or destination file invalid",
                  folder + std::wstring(70, L'n') +
                      L"_folder\t\tDirectory does not exist, or path is "
                      L"invalid"));
  EXPECT_EQ(ReadHost(Backup(deep + "/short.txt")), "fits");
  EXPECT_FALSE(fs::exists(Backup(deep + "/" + name)));
  EXPECT_EQ(LastBkStat(), 1);
}

TEST_F(BackupEngineTest, WindowsFoldersAreSkippedWithALineSkipListSilently) {
  PutHost(c_ / "Windows" / "Temp" / "w.txt", "w");
  PutHost(Source("keep.txt"), "k");
  PutHost(Source("Skip/s.txt"), "s");
  WriteSet(Entry(L"C:\\Windows\\Temp") + Entry(L"C:\\Data") +
           L"C:\\Data\\Skip\tE:\\Korvex backup\\PC1\\C\\Data\\Skip\t1\n");
  ASSERT_TRUE(RunBackup());

  EXPECT_THAT(ResultLines(),
              ElementsAre(L"C:\\Windows\\Temp\t\tNot Supported/Folder skipped "
                          L"( backup of Windows System Directory is not "
                          L"supported)"));
  EXPECT_FALSE(fs::exists(AtLevelOf("Windows", 1)));
  EXPECT_EQ(ReadHost(Backup("keep.txt")), "k");
  EXPECT_FALSE(fs::exists(Backup("Skip")));
  EXPECT_EQ(LastBkStat(), 0);
}

TEST_F(BackupEngineTest, MissingRootFailsItsDeviceAndShowsItsName) {
  WriteSet(Entry(L"C:\\Gone"));
  ASSERT_TRUE(RunBackup());
  EXPECT_THAT(ResultLines(),
              ElementsAre(L"C:\\Gone\t\tDirectory does not exist, or path is "
                          L"invalid"));
  EXPECT_EQ(LastBkStat(), 1);
  EXPECT_EQ(DevName(), L"E: SERE\n");
  EXPECT_EQ(RecordText(Progress().folderName), L"Gone");
  EXPECT_EQ(Progress().done, 1u);
}

// A full destination: the file's "Disk Full" line, the cancel line in the
// drive's log, the run ends as cancelled and the file's previous backup
// copy and history stay as they were.
class DiskFullTest : public BackupEngineTest {
 protected:
  void CheckAfterDiskFull() {
    EXPECT_THAT(ResultLines(), ElementsAre(L"C:\\Data\\b.bin\t\tDisk Full"));
    EXPECT_THAT(ResultLines("E"), ElementsAre(L"\t\tBackup canceled"));
    EXPECT_EQ(ReadHost(Backup("a.txt")), "a2");
    EXPECT_EQ(ReadHost(Backup("b.bin")), "b1");
    EXPECT_EQ(ReadHost(Backup("b.bin", 2)), "<none>");
    EXPECT_EQ(ReadHost(Backup("c.txt")), "c1");  // after b: not reached
    EXPECT_THAT(Leftovers(), IsEmpty());
    EXPECT_EQ(LastBkStat(), 1);
    EXPECT_EQ(DevName(), L"E: SERE\n");
    EXPECT_EQ(Progress().done, 1u);
  }
  void BackUpFirstVersions() {
    WriteSet(Entry(L"C:\\Data"));
    Change("a.txt", "a1");
    Change("b.bin", "b1");
    Change("c.txt", "c1");
    ASSERT_TRUE(RunBackup());
    Change("a.txt", "a2");
    Change("b.bin", std::string(3 << 20, 'B'));
    Change("c.txt", "c2");
  }
};

TEST_F(DiskFullTest, RealFullDisk) {
  // E: is a 1 MB tmpfs that the 3 MB file cannot fit on.
  const std::string why = Mount("tmpfs", e_, "size=1m");
  if (!why.empty()) GTEST_SKIP() << why;
  BackUpFirstVersions();
  ASSERT_TRUE(RunBackup());
  CheckAfterDiskFull();
}

TEST_F(DiskFullTest, DiskFullAfterSomeBytes) {
  BackUpFirstVersions();
  files_->SetDiskFullAfter(1 << 20);
  ASSERT_TRUE(RunBackup());
  CheckAfterDiskFull();
}

TEST_F(BackupEngineTest,
       CancelDuringALargeCopyStopsItAndUndoesNothingToBeUndone) {
  SetHistoryMax("E:\t5\n");
  WriteSet(Entry(L"C:\\Data"));
  Change("big.bin", "old");
  Change("z.txt", "z1");
  ASSERT_TRUE(RunBackup());
  Change("big.bin", std::string(24 << 20, 'x'));
  Change("z.txt", "z2");

  // The request comes from another thread once the copy is part way.
  bool asked = false;
  files_->PauseCall(
      FileOperation::kStageCopy, 1,
      [&] {
        asked = true;
        std::thread([&] { Job().RequestCancel(); }).join();
      },
      L"big.bin");
  ASSERT_TRUE(RunBackup());

  EXPECT_TRUE(asked);
  EXPECT_EQ(ReadHost(Backup("big.bin")), "old");
  EXPECT_EQ(ReadHost(Backup("big.bin", 2)), "<none>");
  EXPECT_EQ(ReadHost(Backup("z.txt")), "z1");  // the run ended
  EXPECT_THAT(Leftovers(), IsEmpty());
  EXPECT_THAT(ResultLines(), IsEmpty());
  EXPECT_THAT(ResultLines("E"), ElementsAre(L"\t\tBackup canceled"));
  EXPECT_EQ(LastBkStat(), 1);
  EXPECT_EQ(Progress().done, 1u);

  // The request was taken: the next run goes through.
  files_->ClearFaults();
  ASSERT_TRUE(RunBackup());
  EXPECT_EQ(ReadHost(Backup("big.bin")).size(), size_t{24} << 20);
  EXPECT_EQ(ReadHost(Backup("big.bin", 2)), "old");
  EXPECT_EQ(LastBkStat(), 0);
}

TEST_F(BackupEngineTest,
       NamesThatAreNoValidUtf8OrOutsideThePlaneAreFoundAgain) {
  const std::vector<std::string> names = {
      "bad\xff\xfe.txt", "smile\xF0\x9F\x98\x80.txt", "folder\xC3/in.txt",
      "colon:star*.txt"};
  for (const std::string& name : names) PutHost(Source(name), name);
  WriteSet(Entry(L"C:\\Data"));
  ASSERT_TRUE(RunBackup());
  for (const std::string& name : names) {
    EXPECT_EQ(ReadHost(Backup(name)), name) << name;
  }
  EXPECT_EQ(Progress().filesCopied, names.size());
  EXPECT_THAT(ResultLines(), IsEmpty());

  ASSERT_TRUE(RunBackup());
  EXPECT_EQ(Progress().filesCopied, 0u);  // found again, not copied twice
}

// A source that holds the destination drive must not back the drive up
// into itself: the walk passes the backup root over, under any path.
TEST_F(BackupEngineTest, WalkNeverEntersTheDestinationsBackupRoot) {
  PutHost(e_ / "docs" / "a.txt", "on the drive");
  std::wstring host_e = DecodeUtf8(e_.string());
  std::replace(host_e.begin(), host_e.end(), L'/', L'\\');
  struct Case {
    std::wstring source;
    fs::path mirror;  // where the drive's own folder lands in the backup
  } cases[] = {
      {L"E:", BackupRoot(e_) / "E"},
      {L"Z:" + host_e, BackupRoot(e_) / "Z" / e_.relative_path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mirror.string());
    fs::remove_all(BackupRoot(e_));
    std::wstring relative = c.source;
    relative.erase(1, 1);
    WriteSet(c.source + L"\tE:\\Korvex backup\\PC1\\" + relative + L"\n");
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(RunBackup());
      EXPECT_EQ(Progress().filesCopied, run == 0 ? 1u : 0u);
    }
    EXPECT_EQ(ReadHost(c.mirror / "docs" / "a.txt"), "on the drive");
    EXPECT_FALSE(fs::exists(c.mirror / "Korvex backup" / "PC1"));
    EXPECT_THAT(ResultLines(), IsEmpty());
    EXPECT_EQ(LastBkStat(), 0);
  }
}

TEST_F(BackupEngineTest, SystemViewsOfTheHostAreNeverEntered) {
  PutHost(Source("a.txt"), "a");
  const std::string why = Mount("proc", Source("proc_view"), "");
  WriteSet(Entry(L"C:\\Data") + L"Z:\\proc\tE:\\Korvex backup\\PC1\\Z\\proc\n");
  ASSERT_TRUE(RunBackup());

  EXPECT_EQ(ReadHost(Backup("a.txt")), "a");
  EXPECT_FALSE(fs::exists(Backup("proc_view")));
  EXPECT_FALSE(fs::exists(BackupRoot(e_) / "Z"));
  EXPECT_THAT(ResultLines(),
              ElementsAre(L"Z:\\proc\t\tNot Supported/Folder skipped ( backup "
                          L"of Windows System Directory is not supported)"));
  EXPECT_EQ(LastBkStat(), 0);
  if (!why.empty()) GTEST_SKIP() << "the nested case needs a mount: " << why;
}

TEST_F(BackupEngineTest, LinksAreNeitherFollowedNorCopied) {
  PutHost(c_ / "Elsewhere" / "secret.txt", "not below the root");
  PutHost(Source("plain.txt"), "p");
  fs::create_directory_symlink(c_ / "Elsewhere", Source("folder_link"));
  fs::create_symlink(c_ / "Elsewhere" / "secret.txt", Source("file_link"));
  WriteSet(Entry(L"C:\\Data"));
  ASSERT_TRUE(RunBackup());

  std::vector<std::string> copied;
  for (const auto& entry : fs::recursive_directory_iterator(Backup(""))) {
    copied.push_back(fs::relative(entry.path(), Backup("")).string());
  }
  EXPECT_THAT(copied, ElementsAre("plain.txt"));
  EXPECT_EQ(LastBkStat(), 0);
}

TEST_F(BackupEngineTest, LinkPlantedInTheBackupTreeIsNotFollowed) {
  PutHost(Source("sub/x.txt"), "x");
  fs::create_directories(Backup(""));
  fs::create_directories(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", Backup("sub"));
  WriteSet(Entry(L"C:\\Data"));
  ASSERT_TRUE(RunBackup());

  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  EXPECT_THAT(ResultLines(),
              ElementsAre(L"C:\\Data\\sub\t\tError ( could not create "
                          L"directory on destination or access denied )"));
  EXPECT_EQ(LastBkStat(), 1);
}

// A link planted on the drive where the backup keeps its tree or its
// history leads nowhere: a changed file's backup leaves the folder it
// points at exactly as it was, and the log tells which item was refused.
TEST_F(BackupEngineTest, LinksPlantedOnTheDriveLeaveWhatTheyPointAtAlone) {
  struct Case {
    const char* name;
    fs::path link;  // made after the first run, pointing at outside
    std::wstring line;
  };
  const fs::path root = BackupRoot(e_);
  const std::wstring refused =
      L"C:\\Data\t\tError ( could not create directory on destination or "
      L"access denied )";
  const Case cases[] = {
      {"History", root / "History", refused},
      {"a level folder", root / "History" / "Level2",
       L"C:\\Data\\report.txt\t\tInternal Error 8211"},
      {"the letter folder", root / "C", refused},
      {"the backup root", root, refused},
  };
  SetHistoryMax("E:\t5\n");
  WriteSet(Entry(L"C:\\Data"));
  const fs::path outside = root_ / "outside";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(BackupRoot(e_).parent_path());
    fs::remove_all(data_ / "log");
    fs::remove_all(outside);
    Change("report.txt", "v1");
    ASSERT_TRUE(RunBackup());
    // What a followed link would change: a backup tree and a level.
    PutHost(outside / "Data" / "report.txt", "outside");
    PutHost(outside / "C" / "Data" / "report.txt", "outside");
    PutHost(outside / "Level2" / "C" / "Data" / "report.txt", "outside");
    fs::create_directories(c.link.parent_path());
    if (fs::exists(c.link)) fs::rename(c.link, root_ / "moved-away");
    fs::create_directory_symlink(outside, c.link);
    const auto before = TreeOf(outside);

    Change("report.txt", "v2");
    ASSERT_TRUE(RunBackup());

    EXPECT_EQ(TreeOf(outside), before);
    EXPECT_THAT(ResultLines(), ElementsAre(c.line));
    EXPECT_EQ(LastBkStat(), 1);
    fs::remove(c.link);
    fs::remove_all(root_ / "moved-away");
  }
}

// A folder made on the drive takes the mode of the folder it backs up:
// a private folder stays private.
TEST_F(BackupEngineTest, BackupFoldersKeepTheModeOfTheirSource) {
  PutHost(Source("private/inner/a.txt"), "a");
  PutHost(Source("shared/b.txt"), "b");
  fs::permissions(Source("private"), fs::perms::owner_all);
  fs::permissions(Source("private/inner"), fs::perms::owner_all);
  fs::permissions(Source("shared"),
                  fs::perms::owner_all | fs::perms::group_read |
                      fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
  fs::permissions(Source(""), fs::perms::owner_all);
  WriteSet(Entry(L"C:\\Data"));
  ASSERT_TRUE(RunBackup());
  EXPECT_EQ(ModeOf(Backup("")), 0700u);
  EXPECT_EQ(ModeOf(Backup("private")), 0700u);
  EXPECT_EQ(ModeOf(Backup("private/inner")), 0700u);
  EXPECT_EQ(ModeOf(Backup("shared")), 0755u);
  EXPECT_EQ(ReadHost(Backup("private/inner/a.txt")), "a");
}

// A destination that lies inside its own source, at any depth and under
// any letter that reaches the same folder, is never walked into.
TEST_F(BackupEngineTest, DestinationInsideItsSourceIsNeverCopiedIntoItself) {
  PutHost(e_ / "docs" / "a.txt", "on the drive");
  struct Case {
    const char* name;
    std::wstring line;
    fs::path destination;  // where the drive's docs land
  } cases[] = {
      {"a folder of the same drive", L"E:\\\tE:\\x\n", e_ / "x" / "docs"},
      {"the drive under another letter", L"S:\\\tE:\\Korvex backup\n",
       e_ / "Korvex backup" / "drive_e" / "docs"},
  };
  WriteMounts("S:\t" + root_.string() + "\tfixed\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(e_ / "x");
    fs::remove_all(e_ / "Korvex backup");
    WriteSet(c.line);
    for (int run = 0; run < 2; ++run) ASSERT_TRUE(RunBackup());
    EXPECT_EQ(ReadHost(c.destination / "a.txt"), "on the drive");
    // Nothing of the destination was copied into it again.
    for (const auto& entry : fs::recursive_directory_iterator(e_)) {
      const std::string path = entry.path().string();
      EXPECT_EQ(path.find("/x/x"), std::string::npos) << path;
      EXPECT_EQ(path.find("Korvex backup/drive_e/Korvex backup"),
                std::string::npos)
          << path;
    }
  }
}

// A maximum far above the levels there are costs no lookup per level
// number, and rotates as any other maximum.
TEST_F(BackupEngineTest, HugeMaximumRotatesWithoutTryingEveryLevel) {
  SetHistoryMax("E:\t99999999999999\n");
  WriteSet(Entry(L"C:\\Data"));
  for (const char* version : {"v1", "v2", "v3", "v4"}) {
    Change("report.txt", version);
    ASSERT_TRUE(RunBackup());
  }
  EXPECT_THAT(Levels("report.txt", 5),
              ElementsAre("v4", "v3", "v2", "v1", "<none>"));
  EXPECT_LT(files_->CallCount(FileOperation::kGetFileInfo), 200);
}

// A source file swapped again and again between a regular file and a link
// to a file only root may read is never backed up through the link.
TEST_F(BackupEngineTest, SourceFileSwappedForALinkIsNeverBackedUp) {
  const fs::path secret = root_ / "secret";
  PutHost(secret, "root only");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  PutHost(Source("f.txt"), "public");
  WriteSet(Entry(L"C:\\Data"));
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path as_file = Source(".file"), as_link = Source(".link");
    for (int i = 0; !stop.load(); ++i) {
      PutHost(as_file, "public " + std::to_string(i));
      std::error_code ignored;
      fs::rename(as_file, Source("f.txt"), ignored);
      fs::create_symlink(secret, as_link, ignored);
      fs::rename(as_link, Source("f.txt"), ignored);
    }
  });
  for (int round = 0; round < 60; ++round) {
    ASSERT_TRUE(RunBackup());
    for (int n = 1; n <= 5; ++n) {
      ASSERT_NE(ReadHost(Backup("f.txt", n)), "root only") << round;
    }
  }
  stop = true;
  swapper.join();
}

// While a copy is held half-way, the backup folder it writes into and a
// source folder still to be walked are swapped for links to folders
// elsewhere: the walk keeps to the folders it opened, so nothing outside
// is read, made, replaced or moved.
TEST_F(BackupEngineTest, FoldersSwappedForLinksDuringACopyAreNotFollowed) {
  SetHistoryMax("E:\t3\n");
  WriteSet(Entry(L"C:\\Data"));
  Change("sub/big.bin", "old");
  Change("sub/z.txt", "z1");
  Change("zz/late.txt", "l1");
  ASSERT_TRUE(RunBackup());
  Change("sub/big.bin", std::string(4 << 20, 'b'));
  Change("sub/z.txt", "z2");

  const fs::path outside = root_ / "outside";
  PutHost(outside / "big.bin", "outside");
  PutHost(outside / "z.txt", "outside");
  const fs::path secret_folder = root_ / "private";
  PutHost(secret_folder / "late.txt", "root only");
  fs::permissions(secret_folder / "late.txt",
                  fs::perms::owner_read | fs::perms::owner_write);
  const auto outside_before = TreeOf(outside);
  files_->PauseCall(
      FileOperation::kStageCopy, 1,
      [&] {
        fs::rename(Backup("sub"), root_ / "held");
        fs::create_directory_symlink(outside, Backup("sub"));
        fs::rename(Source("zz"), root_ / "zz-away");
        fs::create_directory_symlink(secret_folder, Source("zz"));
      },
      L"big.bin");
  ASSERT_TRUE(RunBackup());

  EXPECT_EQ(TreeOf(outside), outside_before);
  // The copies went into the folder that was opened, wherever it is now.
  EXPECT_EQ(ReadHost(root_ / "held" / "big.bin").size(), size_t{4} << 20);
  EXPECT_EQ(ReadHost(root_ / "held" / "z.txt"), "z2");
  EXPECT_EQ(ReadHost(Backup("zz/late.txt")), "l1");
}

TEST_F(BackupEngineTest, ProgressIsPublishedAtABoundedRate) {
  constexpr int kFiles = 40;
  uint64_t bytes = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::string content(static_cast<size_t>(i + 1), 'p');
    bytes += content.size();
    PutHost(Source("dir" + std::to_string(i % 4) + "/f" + std::to_string(i)),
            content);
  }
  WriteSet(Entry(L"C:\\Data"));
  BackupServices services = Services();
  services.progress_interval = std::chrono::milliseconds(100);
  const auto frozen = std::chrono::steady_clock::now();
  services.progress_clock = [frozen] { return frozen; };
  BackupJob job(services);
  ASSERT_TRUE(job.Run());

  // The reset, the first state and the end; nothing in between while the
  // clock stands still.
  EXPECT_LE(job.progress()->publications(), 3u);
  const ProgressRecord record = Progress();
  EXPECT_EQ(record.done, 1u);
  EXPECT_EQ(record.filesCopied, static_cast<uint32_t>(kFiles));
  EXPECT_EQ(record.bytesDone, bytes);
}

// What a run wrote reaches the device before its result is told: one
// flush per destination volume and run, none when nothing was written, and
// a volume that cannot be flushed fails its device.
TEST_F(BackupEngineTest, WrittenDestinationsAreFlushedOncePerRun) {
  PutHost(c_ / "A" / "a.txt", "a");
  PutHost(c_ / "B" / "b.txt", "b");
  PutHost(c_ / "C" / "c.txt", "c");
  WriteSet(Entry(L"C:\\A") + Entry(L"C:\\B") + Entry(L"C:\\C", L'F'));
  ASSERT_TRUE(RunBackup());
  EXPECT_EQ(files_->CallCount(FileOperation::kFlushVolume), 2);
  EXPECT_EQ(LastBkStat(), 0);

  ASSERT_TRUE(RunBackup());  // nothing changed, nothing written
  EXPECT_EQ(files_->CallCount(FileOperation::kFlushVolume), 2);

  PutHost(c_ / "A" / "a.txt", "a2",
          FileTimeOf(AtLevelOf("A/a.txt", 1)) + 10 * kSecond);
  files_->FailCall(FileOperation::kFlushVolume, 1, kErrorIoDevice);
  ASSERT_TRUE(RunBackup());
  EXPECT_THAT(ResultLines(),
              ElementsAre(L"E:\\Korvex backup\\PC1\t\tInternal Error 2"));
  EXPECT_EQ(LastBkStat(), 1);
  EXPECT_EQ(DevName(), L"E: SERE\n");
}

TEST_F(BackupEngineTest, CleanPassRemovesWhatIsGoneFromTheDisk) {
  SetHistoryMax("E:\t3\n");
  WriteSet(Entry(L"C:\\Data"));
  Change("gone.txt", "g1");
  Change("kept.txt", "k1");
  Change("Old/inside.txt", "o1");
  ASSERT_TRUE(RunBackup());
  Change("gone.txt", "g2");
  ASSERT_TRUE(RunBackup());
  ASSERT_EQ(ReadHost(Backup("gone.txt", 2)), "g1");
  PutHost(Backup("hidden.txt"), "stays");
  const bool xattrs = XattrsWork();
  if (xattrs) SetDosAttributes(Backup("hidden.txt"), "0x2");
  // A dot file is an ordinary file: gone from the disk, gone from the
  // backup.
  PutHost(Backup(".gone-dotfile"), "d");
  fs::remove(Source("gone.txt"));
  fs::remove_all(Source("Old"));
  SetFileTime(Source("kept.txt"), kBaseTime);  // older than its backup

  ASSERT_TRUE(Job().SelectDevice(L"E:\\Korvex backup\\PC1"));
  ASSERT_TRUE(Job().CleanAllDrives());

  EXPECT_FALSE(fs::exists(Backup("gone.txt")));
  EXPECT_FALSE(fs::exists(Backup("gone.txt", 2)));
  EXPECT_FALSE(fs::exists(Backup("Old")));
  EXPECT_EQ(ReadHost(Backup("kept.txt")), "k1");
  if (xattrs) {
    EXPECT_EQ(ReadHost(Backup("hidden.txt")), "stays");
  }
  EXPECT_FALSE(fs::exists(Backup(".gone-dotfile")));
  EXPECT_EQ(Job().clean_mode(), 1);
}

// Between runs the service holds nothing open on the drive, so that its
// owner can unmount it: after a backup, a clean pass and a trim.
TEST_F(BackupEngineTest, TheDriveIsLetGoAfterEachRequest) {
  const auto open_on_drive = [&] {
    std::vector<std::string> open;
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ignored)) {
      const fs::path target = fs::read_symlink(fd.path(), ignored);
      if (!ignored && target.string().starts_with(e_.string())) {
        open.push_back(target.string());
      }
    }
    return open;
  };
  SetHistoryMax("E:\t3\n");
  WriteSet(Entry(L"C:\\Data"));
  Change("a.txt", "a1");
  ASSERT_TRUE(RunBackup());
  EXPECT_THAT(open_on_drive(), IsEmpty());
  Change("a.txt", "a2");
  ASSERT_TRUE(RunBackup());
  EXPECT_THAT(open_on_drive(), IsEmpty());
  ASSERT_TRUE(Job().SelectDevice(L"E:\\Korvex backup\\PC1"));
  Job().CleanAllDrives();
  EXPECT_THAT(open_on_drive(), IsEmpty());
  Job().TrimHistory(false);
  EXPECT_THAT(open_on_drive(), IsEmpty());
}

// The clean pass lets a backup go only when its live file is shown to be
// gone: a lookup that fails otherwise, or a folder that cannot be listed,
// keeps the backup and every level of it.
TEST_F(BackupEngineTest, CleanPassKeepsWhatItCannotProveGone) {
  struct Case {
    const char* what;
    FileOperation operation;
    Win32Error error;
  };
  const Case cases[] = {
      {"the live file's lookup is refused", FileOperation::kGetFileInfo,
       kErrorAccessDenied},
      {"the lookup fails with an I/O error", FileOperation::kGetFileInfo,
       kErrorIoDevice},
      {"the live folder cannot be listed", FileOperation::kFindFirst,
       kErrorAccessDenied},
  };
  SetHistoryMax("E:\t3\n");
  WriteSet(Entry(L"C:\\Data"));
  Change("Locked/a.txt", "a1");
  ASSERT_TRUE(RunBackup());
  Change("Locked/a.txt", "a2");
  ASSERT_TRUE(RunBackup());
  fs::remove(Source("Locked/a.txt"));
  // An emptied folder counts as emptied only when it changed after its
  // backup; the host's clock may not have ticked since the last run.
  SetFileTime(Backup("Locked"), kBaseTime);
  SetFileTime(Backup("Locked", 2), kBaseTime);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the live side: the backup tree holds C\Data, without the colon.
    files_->FailCall(c.operation, 1, c.error, 1000, L"C:\\Data\\Locked");
    ASSERT_TRUE(Job().SelectDevice(L"E:\\Korvex backup\\PC1"));
    Job().CleanAllDrives();
    files_->ClearFaults();
    EXPECT_EQ(ReadHost(Backup("Locked/a.txt")), "a2");
    EXPECT_EQ(ReadHost(Backup("Locked/a.txt", 2)), "a1");
  }
  // Once the folder answers, the file is shown to be gone.
  ASSERT_TRUE(Job().SelectDevice(L"E:\\Korvex backup\\PC1"));
  Job().CleanAllDrives();
  EXPECT_FALSE(fs::exists(Backup("Locked/a.txt")));
  EXPECT_FALSE(fs::exists(Backup("Locked/a.txt", 2)));
}

}  // namespace
}  // namespace korvex
