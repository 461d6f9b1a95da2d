#include "backup_service/clean_pass.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backup_service/backup_test_machine.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using backup_test::BackupMachine;
using backup_test::kBaseTime;
using backup_test::kSecond;
using backup_test::PutHost;
using backup_test::ReadHost;
using korvex::testing::FileOperation;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class CleanPassTest : public BackupMachine {
 protected:
  void TearDown() override {
    for (const fs::path& mount : mounts_) umount2(mount.c_str(), MNT_DETACH);
    BackupMachine::TearDown();
  }

  // Writes a host file 10 s newer than anything before.
  void Put(const fs::path& path, const std::string& content) {
    now_ += 10 * kSecond;
    PutHost(path, content, now_);
  }
  fs::path Data(const std::string& relative) const {
    return c_ / "Data" / relative;
  }
  std::string Mount(const fs::path& where) {
    if (geteuid() != 0) return "mounting needs root";
    fs::create_directories(where);
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, "size=1m") != 0) {
      return std::string("mount tmpfs: ") + std::strerror(errno);
    }
    mounts_.push_back(where);
    return "";
  }
  void Unmount(const fs::path& where) {
    ASSERT_EQ(umount2(where.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    std::erase(mounts_, where);
  }
  // The mount table replaced in one rename, so that it is read afresh.
  void ReplaceMounts(const std::string& more) {
    const fs::path next = root_ / "mounts.next";
    std::ofstream(next, std::ios::trunc) << more;
    fs::rename(next, root_ / "mounts");
  }
  void Clean() {
    ASSERT_TRUE(Job().SelectDevice(L"E:\\Korvex backup\\PC1"));
    Job().CleanAllDrives();
  }
  // Every file below `folder` with its content.
  static std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      files[fs::relative(entry.path(), folder).string()] =
          entry.is_regular_file() ? ReadHost(entry.path()) : "<folder>";
    }
    return files;
  }
  bool LogSays(const std::wstring& text) {
    for (const std::wstring& line : ResultLines()) {
      if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
  }

  FileTime now_ = kBaseTime;
  std::vector<fs::path> mounts_;
};

// A link planted anywhere on the way to what the clean pass and the trim
// delete (the backup root, the letter folder, History, a level folder)
// leaves the folder it points to exactly as it was.
TEST_F(CleanPassTest, LinksPlantedOnTheDriveKeepTheOutsideFolderWhole) {
  const fs::path root = BackupRoot(e_);
  const std::vector<fs::path> planted = {
      root / "History" / "Level2",
      root / "C",
      root / "History",
      root,
  };
  for (const fs::path& link : planted) {
    SCOPED_TRACE(link.string());
    fs::remove_all(root);
    fs::remove_all(c_ / "Data");
    fs::remove_all(c_ / "outside");
    SetHistoryMax("E:\t3\n");
    WriteSet(Entry(L"C:\\Data"));
    Put(Data("gone.txt"), "g1");
    Put(Data("kept.txt"), "k1");
    ASSERT_TRUE(RunBackup());
    Put(Data("gone.txt"), "g2");
    Put(Data("kept.txt"), "k2");
    ASSERT_TRUE(RunBackup());
    Put(Data("gone.txt"), "g3");
    ASSERT_TRUE(RunBackup());
    fs::remove(Data("gone.txt"));

    // The folder moves outside the drive and a link takes its place.
    const fs::path outside = c_ / "outside";
    fs::copy(link, outside, fs::copy_options::recursive);
    fs::create_directories(outside / "Level7" / "C");
    PutHost(outside / "Level7" / "C" / "precious.txt", "p");
    fs::remove_all(link);
    fs::create_directory_symlink(outside, link);
    const auto before = Snapshot(outside);

    Clean();
    SetHistoryMax("E:\t1\n");
    ASSERT_TRUE(Job().SelectDevice(L"E:\\Korvex backup\\PC1"));
    Job().TrimHistory(false);

    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_TRUE(LogSays(L"Not cleaned: a link stands in the backup tree"));
    fs::remove(link);
  }
}

// A clean pass after the source went away keeps every backup and history
// copy and says why: an unmounted sub-mount (the folder beneath it on the
// parent's file system, empty or not), an unmounted letter folder, a letter
// re-pointed to another folder.
TEST_F(CleanPassTest, ASourceThatIsNotTheOneBackedUpProvesNothingGone) {
  struct Case {
    const char* what;
    std::wstring source;                  // the backup set's root
    std::string relative;                 // below the backup root
    std::function<std::string()> before;  // empty when it could be set up
    std::function<void()> after;
    std::wstring why;
  };
  const fs::path s = root_ / "drive_s";
  const Case cases[] = {
      {"an unmounted sub-mount", L"C:\\Data", "C/Data/Sub/a.txt",
       [&] {
         Put(Data("kept.txt"), "k");
         std::string why = Mount(Data("Sub"));
         if (why.empty()) Put(Data("Sub/a.txt"), "a");
         return why;
       },
       [&] { Unmount(Data("Sub")); },
       L"C:\\Data\\Sub\t\tNot cleaned: the source is not the folder that "
       L"was backed up"},
      {"an unmounted sub-mount over files of its own", L"C:\\Data",
       "C/Data/Sub/a.txt",
       [&] {
         Put(Data("kept.txt"), "k");
         Put(Data("Sub/beneath.txt"), "b");
         std::string why = Mount(Data("Sub"));
         if (why.empty()) Put(Data("Sub/a.txt"), "a");
         return why;
       },
       [&] { Unmount(Data("Sub")); },
       L"C:\\Data\\Sub\t\tNot cleaned: the source is not the folder that "
       L"was backed up"},
      {"an unmounted letter folder", L"S:\\Data", "S/Data/a.txt",
       [&] {
         ReplaceMounts("S:\t" + s.string() + "\tfixed\n");
         std::string why = Mount(s);
         if (why.empty()) Put(s / "Data" / "a.txt", "a");
         return why;
       },
       [&] { Unmount(s); },
       L"S:\\Data\t\tNot cleaned: the source is not the folder that was "
       L"backed up"},
      {"a re-pointed letter", L"S:\\", "S/Data/a.txt",
       [&] {
         ReplaceMounts("S:\t" + s.string() + "\tfixed\n");
         Put(s / "Data" / "a.txt", "a");
         return std::string();
       },
       [&] {
         Put(root_ / "drive_t" / "unrelated.txt", "u");
         ReplaceMounts("S:\t" + (root_ / "drive_t").string() + "\tfixed\n");
       },
       L"S:\t\tNot cleaned: the source is not the folder that was backed "
       L"up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(BackupRoot(e_));
    fs::remove_all(data_ / "log");
    SetHistoryMax("E:\t3\n");
    WriteSet(c.source + L"\tE:\\Korvex backup\\PC1\\" + c.source.substr(0, 1) +
             c.source.substr(2) + L"\n");
    const std::string why = c.before();
    if (!why.empty()) {
      std::cout << "[  SKIPPED ] " << c.what << ": " << why << "\n";
      continue;
    }
    ASSERT_TRUE(RunBackup());
    const fs::path file = BackupRoot(e_) / c.relative;
    ASSERT_EQ(ReadHost(file), "a");
    fs::create_directories(BackupRoot(e_) / "History" / "Level2" /
                           fs::path(c.relative).parent_path());
    fs::copy_file(file, BackupRoot(e_) / "History" / "Level2" / c.relative);
    c.after();

    Clean();

    EXPECT_EQ(ReadHost(file), "a");
    EXPECT_EQ(ReadHost(BackupRoot(e_) / "History" / "Level2" / c.relative),
              "a");
    EXPECT_THAT(ResultLines(), Contains(c.why));
  }
}

// The levels come from one listing of History: a maximum of 2^31 - 1 costs
// no more than the levels that exist.
TEST_F(CleanPassTest, AHugeMaximumCostsOnlyTheLevelsThatExist) {
  SetHistoryMax("E:\t2147483647\n");
  WriteSet(Entry(L"C:\\Data"));
  for (int i = 0; i < 1000; ++i) {
    PutHost(Data("f" + std::to_string(i) + ".txt"), "x", kBaseTime);
  }
  Put(Data("changed.txt"), "c1");
  ASSERT_TRUE(RunBackup());
  Put(Data("changed.txt"), "c2");
  ASSERT_TRUE(RunBackup());
  fs::remove(Data("f0.txt"));

  auto calls = [&] {
    int total = 0;
    for (int op = 0; op < static_cast<int>(FileOperation::kCount); ++op) {
      total += files_->CallCount(static_cast<FileOperation>(op));
    }
    return total;
  };
  const int before = calls();
  Clean();

  // One pass over 1,001 files in two levels; a lookup per level number
  // would need billions.
  EXPECT_LT(calls() - before, 5000);
  EXPECT_FALSE(fs::exists(AtLevel("Data/f0.txt")));
  EXPECT_EQ(ReadHost(AtLevel("Data/changed.txt", 2)), "c1");
}

TEST(SourceIdentitiesTest, ParsedLinesAndWhatIsDropped) {
  const SourceIdentities records = ParseSourceIdentities(
      L"SERE\\Korvex backup\\PC1\tC:\\Data\t00000000000000ab\t2\r\n"
      L"SERE\\Korvex backup\\PC1\tC:\\Data\tab\t3\r\n"  // the last one counts
      L"\tC:\\x\t1\t1\r\n"                              // no key
      L"K\tC:\\y\t1\r\n"                                // a field short
      L"K\tC:\\z\t1\t1\textra\r\n"                      // a field too many
      L"K\tC:\\w\t1g\t1\r\n"                            // not hexadecimal
      L"K\tC:\\v\t11111111111111111\t1\r\n"             // 17 digits
      L"K\tC:\\u\tFFFFFFFFFFFFFFFF\t1\r\n"
      L"K\tC:\\u\\m\t5\t6\tmount\r\n"       // a mount point crossed
      L"K\tC:\\u\\n\t5\t6\tmount\tx\r\n");  // a field too many
  const SourceIdentities expected = {
      {L"SERE\\Korvex backup\\PC1", {{L"C:\\Data", {0xab, 3}}}},
      {L"K",
       {{L"C:\\u", {0xFFFFFFFFFFFFFFFF, 1}}, {L"C:\\u\\m", {5, 6, true}}}},
  };
  EXPECT_EQ(records, expected);
  EXPECT_TRUE(records.at(L"K").at(L"C:\\u\\m").mount_point);
  EXPECT_FALSE(records.at(L"K").at(L"C:\\u").mount_point);
  const SourceIdentities again =
      ParseSourceIdentities(FormatSourceIdentities(records));
  EXPECT_EQ(again, records);
  EXPECT_TRUE(again.at(L"K").at(L"C:\\u\\m").mount_point);
}

}  // namespace
}  // namespace korvex
