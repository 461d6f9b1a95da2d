/*
 * Runs korback versions and restore end to end through KorbackFixture on a real temporary tree,
 * whose drive holds a backup root with the current copies and History levels mirroring the home
 * folder below a Z folder. Each test writes copies with chosen contents and times, calls Korback,
 * then reads its output, exit code and the files it left. The cases cover what versions lists per
 * level, refusals, in-place and --to restores, a read-only target, a folder merged across levels
 * and links planted in the drive's tree, and the restore argument parser on its own.
 */
#include "tools/korback_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/korback_format.h"
#include "tools/korback_test_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Day(n) steps by whole days from a fixed start, so Day(1) is the start and each later n is one
// day on.
constexpr FileTime kDay = 864000000000;
// 2024-01-01 10:00 UTC and the days after it.
FileTime Day(int n) { return 133485768000000000 + (n - 1) * kDay; }

// Reads the whole file as bytes; a missing file reads as empty.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The line of the text that holds `part`; empty when none does.
std::string LineWith(const std::string& text, const std::string& part) {
  // When no newline precedes, start is npos and end - start - 1 wraps around to end, so the first
  // line is returned; when none follows, the rest of the text is taken.
  const size_t at = text.find(part);
  if (at == std::string::npos) return "";
  const size_t start = text.rfind('\n', at);
  const size_t end = text.find('\n', at);
  return text.substr(
      start == std::string::npos ? 0 : start + 1,
      end == std::string::npos ? std::string::npos : end - start - 1);
}

// Ann's home backed up to E:, as a run leaves it: the copy below the
// backup root and older versions below History\Level<n>.
class KorbackRestoreTest : public testing::KorbackFixture {
 protected:
  void SetUp() override {
    KorbackFixture::SetUp();
    fs::create_directories(home());
    // The backup set gets one line: the home folder's Windows path, a tab, and its destination
    // below the backup root's Z folder, built from the home path without its first two characters.
    WriteBackupSet({Windows(home()) + L"\tE:\\Korvex backup\\PC1\\Z" +
                    Windows(home()).substr(2)});
  }

  fs::path home() const { return root_ / "home/ann"; }
  fs::path backup_root() const { return drive() / "Korvex backup/PC1"; }
  // The place of `relative` (below Ann's home) at a level.
  fs::path AtLevel(int level, const fs::path& relative) const {
    // Level 1 is the backup root itself and each higher level n lies below History\Level<n>; both
    // mirror the home's path below Z.
    const fs::path base = level < 2 ? backup_root()
                                    : backup_root() / "History" /
                                          ("Level" + std::to_string(level));
    return base / "Z" / home().relative_path() / relative;
  }

  void PutFile(const fs::path& path, const std::string& content,
               FileTime time) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // An ASSERT inside a helper returns only from the helper, so a failed time set fails the test
    // while the caller carries on.
    ASSERT_EQ(files_->SetLastWriteTime(Windows(path), time), kErrorSuccess);
  }
  void PutCopy(int level, const fs::path& relative, const std::string& content,
               FileTime time) {
    PutFile(AtLevel(level, relative), content, time);
  }
  FileTime TimeOf(const fs::path& path) {
    FindData info;
    EXPECT_EQ(files_->GetFileInfo(Windows(path), &info), kErrorSuccess);
    return info.last_write_time;
  }

  // notes.txt backed up three times: "three!" now, "two." and "1" before.
  void ThreeVersionsOfNotes() {
    PutCopy(1, "notes.txt", "three!", Day(3));
    PutCopy(2, "notes.txt", "two.", Day(2));
    PutCopy(3, "notes.txt", "1", Day(1));
  }

  static std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      found.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  static bool HoldsTemporary(const fs::path& folder) {
    for (const std::string& name : FilesBelow(folder)) {
      // A staged temporary is recognised by this marker anywhere in a path below the folder.
      if (name.find(".korvex-tmp-") != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(KorbackRestoreTest, VersionsListsTheCurrentCopyAndEachLevel) {
  ThreeVersionsOfNotes();
  // A second file at level 1 only, so the folder's level 1 row counts 2 files and 6 + 5 = 11 bytes
  // dated by this Day(4) file, while level 3 holds just the 1-byte notes.txt.
  PutCopy(1, "sub/a.txt", "12345", Day(4));

  ASSERT_EQ(Korback({L"versions", DecodeUtf8((home() / "notes.txt").string())}),
            0)
      << err();
  const struct {
    std::string level;
    FileTime time;
    std::string size;
  } rows[] = {{"    1  ", Day(3), "6 bytes"},
              {"    2  ", Day(2), "4 bytes"},
              {"    3  ", Day(1), "1 byte"}};
  for (const auto& row : rows) {
    // Each row is found by its level column and must show the copy's formatted time and size.
    const std::string line = LineWith(out(), row.level);
    EXPECT_NE(line.find(EncodeUtf8(FormatFileTime(row.time))),
              std::string::npos)
        << out();
    EXPECT_NE(line.find(row.size), std::string::npos) << line;
  }
  EXPECT_NE(LineWith(out(), "    1  ").find("the current copy"),
            std::string::npos);
  // notes.txt has no copy at level 4, so no line holds that level and LineWith returns empty.
  EXPECT_EQ(LineWith(out(), "    4  "), "");

  // A folder: its files and bytes at each level, dated by its newest file.
  ASSERT_EQ(Korback({L"versions", DecodeUtf8(home().string())}), 0) << err();
  EXPECT_NE(LineWith(out(), "    1  ").find("2 files, 11 bytes"),
            std::string::npos)
      << out();
  EXPECT_NE(LineWith(out(), "    1  ").find(EncodeUtf8(FormatFileTime(Day(4)))),
            std::string::npos);
  EXPECT_NE(LineWith(out(), "    3  ").find("1 file, 1 byte"),
            std::string::npos);
}

TEST_F(KorbackRestoreTest, PathsOutsideTheBackupOrWithoutACopyAreRefused) {
  ThreeVersionsOfNotes();
  EXPECT_EQ(Korback({L"versions", DecodeUtf8((root_ / "elsewhere").string())}),
            1);
  EXPECT_NE(err().find("is not in the backup set"), std::string::npos);
  // Level 5 lies beyond the three copies, so the search stops on the file at level 3 and the
  // restore is refused without creating the target.
  EXPECT_EQ(Korback({L"restore", DecodeUtf8((home() / "notes.txt").string()),
                     L"--level", L"5"}),
            1);
  EXPECT_NE(err().find("no copy at level 5"), std::string::npos) << err();
  EXPECT_FALSE(fs::exists(home() / "notes.txt"));
}

// In place, a file comes back with the current time; a target that holds
// changes no copy on the drive has is left alone unless --force is given,
// and a folder in the file's place is never replaced.
TEST_F(KorbackRestoreTest, InPlaceRestoreReplacesOnlyWhatTheDriveHolds) {
  struct Case {
    const char* name;
    // The target: none, a file of that time, or a folder.
    enum { kNone, kFile, kFolder } target;
    FileTime target_time;
    bool force;
    bool replaced;
  };
  // Restoring level 2 ("two.", Day(2)) while the current copy is Day(3): a target of Day(3) or
  // older than every copy is replaced, one of Day(4) stays unless forced, and a folder stays even
  // with --force.
  const Case cases[] = {
      {"Missing", Case::kNone, 0, false, true},
      {"AsTheCurrentCopy", Case::kFile, Day(3), false, true},
      {"OlderThanTheCopy", Case::kFile, Day(1) - kDay, false, true},
      {"NewerThanEveryCopy", Case::kFile, Day(4), false, false},
      {"NewerButForced", Case::kFile, Day(4), true, true},
      {"AFolder", Case::kFolder, 0, true, false},
  };
  ThreeVersionsOfNotes();
  const fs::path target = home() / "notes.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no target, so no case sees another's result.
    fs::remove_all(target);
    if (c.target == Case::kFile) PutFile(target, "mine", c.target_time);
    if (c.target == Case::kFolder) fs::create_directories(target / "inside");
    std::vector<std::wstring> arguments = {
        L"restore", DecodeUtf8(target.string()), L"--level", L"2"};
    if (c.force) arguments.push_back(L"--force");

    const int code = Korback(arguments);
    if (c.replaced) {
      EXPECT_EQ(code, 0) << out() << err();
      EXPECT_EQ(ReadFile(target), "two.");
      // Newer than every copy, so the next backup keeps it.
      EXPECT_EQ(TimeOf(target), now_);
    } else {
      EXPECT_EQ(code, 1) << out();
      // A target left alone is named by its path in the report on standard output.
      EXPECT_NE(out().find(target.string()), std::string::npos) << out();
      if (c.target == Case::kFile) {
        EXPECT_EQ(ReadFile(target), "mine");
      } else {
        EXPECT_TRUE(fs::exists(target / "inside"));
      }
    }
    // Replaced or not, no staged temporary may remain in the home folder.
    EXPECT_FALSE(HoldsTemporary(home()));
  }
}

TEST_F(KorbackRestoreTest, RestoreIntoAnotherFolderKeepsTheCopysTime) {
  ThreeVersionsOfNotes();
  const fs::path into = root_ / "restored";
  ASSERT_EQ(Korback({L"restore", DecodeUtf8((home() / "notes.txt").string()),
                     L"--level", L"3", L"--to", DecodeUtf8(into.string())}),
            0)
      << out() << err();
  EXPECT_EQ(ReadFile(into / "notes.txt"), "1");
  // With --to the file keeps the level 3 copy's own time instead of the current time.
  EXPECT_EQ(TimeOf(into / "notes.txt"), Day(1));
  // A restore into another folder leaves the item's own place untouched.
  EXPECT_FALSE(fs::exists(home() / "notes.txt"));
}

// A failed rename leaves the target as it was and no temporary beside it.
TEST_F(KorbackRestoreTest, AReadOnlyTargetStaysWhole) {
  ThreeVersionsOfNotes();
  const fs::path target = home() / "notes.txt";
  // The target equals the current copy and is not newer, so level 2 is staged and the test expects
  // the rename over the read-only file to fail.
  PutFile(target, "three!", Day(3));
  ::chmod(target.c_str(), 0444);
  EXPECT_EQ(
      Korback({L"restore", DecodeUtf8(target.string()), L"--level", L"2"}), 1);
  EXPECT_NE(out().find("Not restored"), std::string::npos) << out();
  EXPECT_EQ(ReadFile(target), "three!");
  EXPECT_FALSE(HoldsTemporary(home()));
}

// Each file from the highest level up to the one asked for that holds it;
// what the target folder holds besides stays.
TEST_F(KorbackRestoreTest, AFolderComesBackAsOfALevel) {
  PutCopy(1, "a.txt", "a1", Day(5));
  PutCopy(2, "a.txt", "a2", Day(4));
  PutCopy(3, "a.txt", "a3", Day(3));
  PutCopy(1, "b.txt", "b1", Day(5));
  PutCopy(2, "b.txt", "b2", Day(4));
  PutCopy(1, "c.txt", "c1", Day(5));
  PutCopy(1, "sub/d.txt", "d1", Day(5));
  PutCopy(3, "sub/d.txt", "d3", Day(2));
  // The level 4 copy lies above the asked level 3 and is ignored: a.txt comes from level 3, b.txt
  // from 2, c.txt from 1 and sub/d.txt from 3.
  PutCopy(4, "a.txt", "a4", Day(1));
  const fs::path into = root_ / "restored";
  // A file in the target that the drive never held must survive, as a restore deletes nothing.
  PutFile(into / "ann/extra.txt", "extra", Day(1));

  ASSERT_EQ(Korback({L"restore", DecodeUtf8(home().string()), L"--level", L"3",
                     L"--to", DecodeUtf8(into.string())}),
            0)
      << out() << err();
  // The folder is restored under its own last name inside --to, with the subfolder made for d.txt.
  EXPECT_EQ(FilesBelow(into / "ann"),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "extra.txt",
                                      "sub", "sub/d.txt"}));
  EXPECT_EQ(ReadFile(into / "ann/a.txt"), "a3");
  EXPECT_EQ(ReadFile(into / "ann/b.txt"), "b2");
  EXPECT_EQ(ReadFile(into / "ann/c.txt"), "c1");
  EXPECT_EQ(ReadFile(into / "ann/sub/d.txt"), "d3");
  EXPECT_EQ(ReadFile(into / "ann/extra.txt"), "extra");

  // A folder deleted from the computer comes back in its place.
  ASSERT_EQ(Korback({L"restore", DecodeUtf8((home() / "sub").string()),
                     L"--level", L"3"}),
            0)
      << out() << err();
  // sub exists only on the drive, so the in-place restore makes it and its file carries the
  // current time.
  EXPECT_EQ(ReadFile(home() / "sub/d.txt"), "d3");
  EXPECT_EQ(TimeOf(home() / "sub/d.txt"), now_);
}

// Users can write on the drive: a link planted anywhere in the backup
// tree is reported and left alone, and what it points to never reaches
// the computer.
TEST_F(KorbackRestoreTest, LinksPlantedOnTheDriveAreNotFollowed) {
  struct Case {
    const char* name;
    // Makes the link; the secret tree lies at root_/secret.
    std::function<void()> plant;
    // What is restored, below Ann's home ("" for the home itself).
    const char* restored;
    int code;
    std::string says;
    // What versions says about level 2, where it is checked.
    std::string versions_says = "";
  };
  const fs::path secret = root_ / "secret";
  // mirror repeats the drive's Z layout below secret, so a followed link would bring the SECRET
  // copy back.
  const fs::path mirror = secret / "Z" / home().relative_path();
  const Case cases[] = {
      {"FileAtALevel",
       [&] {
         fs::remove(AtLevel(2, "notes.txt"));
         fs::create_symlink(mirror / "notes.txt", AtLevel(2, "notes.txt"));
       },
       "notes.txt", 1, "a symbolic link on the drive is in the way at level 2",
       "a symbolic link on the drive: not followed"},
      {"FolderOnTheWay",
       [&] {
         fs::remove_all(backup_root() / "History/Level2/Z");
         fs::create_symlink(secret / "Z", backup_root() / "History/Level2/Z");
       },
       "notes.txt", 1, "a symbolic link on the drive is in the way at level 2"},
      {"History",
       [&] {
         // The History folder itself becomes a link, so the drive is refused when opened, before
         // any level is searched.
         fs::remove_all(backup_root() / "History");
         fs::create_directories(secret / "History/Level2");
         fs::create_symlink(secret / "Z", secret / "History/Level2/Z");
         fs::create_symlink(secret / "History", backup_root() / "History");
       },
       "notes.txt", 1, "History folder is a symbolic link on the drive"},
      {"InsideARestoredFolder",
       [&] {
         // A link named inner inside the level 2 copy of the home folder; restoring the home skips
         // it, counts it and still exits 0.
         fs::create_directories(AtLevel(2, "inner").parent_path());
         fs::create_symlink(mirror, AtLevel(2, "inner"));
       },
       "", 0, "1 symbolic link(s) on the drive were left alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rebuilds the drive, the secret tree and the restore target from nothing.
    fs::remove_all(drive());
    fs::remove_all(secret);
    fs::remove_all(root_ / "restored");
    ThreeVersionsOfNotes();
    PutFile(mirror / "notes.txt", "SECRET", Day(9));
    c.plant();

    const fs::path item = home() / c.restored;
    // The exit code of versions is not checked, only its level 2 line; an empty versions_says is
    // found in any line, so cases without one check nothing there.
    Korback({L"versions", DecodeUtf8(item.string())});
    EXPECT_NE(LineWith(out(), "    2  ").find(c.versions_says),
              std::string::npos)
        << out();
    // Each restore goes into root_/restored, so the checks below scan a single tree.
    EXPECT_EQ(Korback({L"restore", DecodeUtf8(item.string()), L"--level", L"2",
                       L"--to", DecodeUtf8((root_ / "restored").string())}),
              c.code);
    EXPECT_NE((out() + err()).find(c.says), std::string::npos)
        << out() << err();
    // No regular file anywhere in the restored tree may hold the secret content.
    for (const std::string& name : FilesBelow(root_ / "restored")) {
      const fs::path path = root_ / "restored" / name;
      if (fs::is_regular_file(path)) {
        EXPECT_NE(ReadFile(path), "SECRET") << name;
      }
    }
    // The inner link never reappears as a folder in the target.
    EXPECT_FALSE(fs::exists(root_ / "restored/ann/inner"));
  }
}

TEST(KorbackRestoreArguments, BadCommandLinesSayWhatToWrite) {
  struct Case {
    std::vector<std::wstring> arguments;
    bool accepted;
    std::wstring error_part;
  };
  // Options after the path are accepted in any order; refusals cover no path, two paths, --level
  // with a missing, zero or non-numeric value, --to without a folder, and an unknown option.
  const Case cases[] = {
      {{L"a.txt"}, true, L""},
      {{L"a.txt", L"--level", L"3", L"--to", L"/tmp/x", L"--force"}, true, L""},
      {{}, false, L"restore takes one file or folder"},
      {{L"a.txt", L"b.txt"}, false, L"restore takes one file or folder"},
      {{L"a.txt", L"--level"}, false, L"--level takes a level number"},
      {{L"a.txt", L"--level", L"0"}, false, L"--level takes a level number"},
      {{L"a.txt", L"--level", L"two"}, false, L"--level takes a level number"},
      {{L"a.txt", L"--to"}, false, L"--to takes the folder"},
      {{L"a.txt", L"--all"}, false, L"PATH [--level N] [--to DIR] [--force]"},
  };
  for (const Case& c : cases) {
    RestoreRequest request;
    std::wstring error;
    EXPECT_EQ(ParseRestoreArguments(c.arguments, &request, &error), c.accepted)
        << EncodeUtf8(error);
    // The reason text is checked only for refused lines.
    if (!c.accepted) {
      EXPECT_NE(error.find(c.error_part), std::wstring::npos)
          << EncodeUtf8(error);
    }
  }
}

}  // namespace
}  // namespace korvex
