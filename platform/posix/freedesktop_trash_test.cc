/*
 * Runs the trash from NewFreedesktopTrash against real folders under the fixture's root, with fake
 * sessions supplying the owner's home and a fixed clock. Each test builds a home or a mounted
 * tmpfs, calls KeepCopy the way a caller that just looked at the entry would, then uses lstat to
 * check that files/NAME is a hard link to the original, that the info file holds the
 * percent-encoded path and local time, and that each folder made is private and the owner's.
 * Refusal cases also check that no info file is left, nothing outside the trash changed and the
 * original is intact. Cases that chown to other accounts or mount a tmpfs run only as root.
 */
#include "platform/posix/freedesktop_trash.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/file_system_test_fixture.h"
#include "platform/posix/host_names.h"
#include "platform/testing/fake_sessions.h"
#include "platform/testing/fault_injecting_file_system.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;

// 2024-02-29 23:59:58 UTC, which is already March 1st five hours east.
constexpr std::time_t kNow = 1709251198;
// A POSIX TZ rule; with it the local date differs from the UTC date, so the DeletionDate in
// kLocalNow shows the trash wrote local time.
constexpr char kZone[] = "KVX-5";
constexpr char kLocalNow[] = "2024-03-01T04:59:58";

// Returns nullopt for an unset variable, so RestoreVariable can unset it again rather than set it
// to an empty value.
std::optional<std::string> SavedVariable(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Also used by a test to set or unset XDG_DATA_HOME for each case; the 1 makes setenv overwrite
// any value already there.
void RestoreVariable(const char* name,
                     const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Every entry below `root` with its kind, mode, owner and content.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> nodes;
  // lstat describes a link itself rather than its target, so a link's mode and owner enter the
  // snapshot; a new entry, a chown, a chmod or changed bytes in a regular file all make two
  // snapshots differ.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    // An entry that vanished between listing and lstat is left out instead of failing the
    // snapshot.
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    std::string node = std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      node += " [" + std::string(std::istreambuf_iterator<char>(in), {}) + "]";
    }
    // Keys are relative to `root`, so two snapshots of the same tree compare equal.
    nodes[fs::relative(entry.path(), root).string()] = node;
  }
  return nodes;
}

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  // With an error_code the iterator does not throw, so a folder that does not exist yields an
  // empty set.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class FreedesktopTrashTest : public FileSystemTest {
 protected:
  void SetUp() override {
    FileSystemTest::SetUp();
    root_user_ = geteuid() == 0;
    // As root the home, the files and the trash belong to an account that
    // passwd does not know, so that the trash's owner and group can only
    // come from the file and the sessions.
    owner_ = root_user_ ? 4242 : geteuid();
    group_ = root_user_ ? 4343 : getegid();
    // Both saved before being changed so TearDown can put the test process's environment back.
    saved_data_home_ = SavedVariable("XDG_DATA_HOME");
    saved_zone_ = SavedVariable("TZ");
    // Unset so the home trash falls back to .local/share under the home in every test that does
    // not set it.
    unsetenv("XDG_DATA_HOME");
    setenv("TZ", kZone, 1);
    home_ = c_ / "home/ann";
    // The folder holding the home is root's, as the homes' parent usually is; Own ignores the uid
    // when not running as root.
    MakeOwnedFolder(c_ / "home", 0755, 0);
    MakeOwnedFolder(home_, 0755);
    // The home is given in the program's drive form; the tests show C: maps to c_.
    sessions_.AddUser({L"ann", owner_, L"C:\\home\\ann"});
    // As root this differs from owner_, so the process's own environment never decides the owner's
    // data folder unless a test changes the process user.
    sessions_.SetProcessUserId(geteuid());
    // A fixed clock makes every info file's DeletionDate equal kLocalNow.
    trash_ = NewFreedesktopTrash(sessions_, {.now = [] { return kNow; }});
  }

  void TearDown() override {
    for (const fs::path& mounted : mounted_) {
      // A lazy detach, so the fixture's teardown can remove the mount point even if something
      // still holds the tmpfs open.
      umount2(mounted.c_str(), MNT_DETACH);
    }
    RestoreVariable("XDG_DATA_HOME", saved_data_home_);
    RestoreVariable("TZ", saved_zone_);
    // Reloads the zone from the restored TZ so later tests in the same process see the original
    // local time.
    tzset();
    FileSystemTest::TearDown();
  }

  // Without root nothing can be chowned, but everything made already belongs to the effective uid,
  // which is then owner_. lchown changes a link itself, never its target.
  void Own(const fs::path& path, std::optional<uid_t> uid = std::nullopt) {
    if (!root_user_) return;
    ASSERT_EQ(lchown(path.c_str(), uid.value_or(owner_), group_), 0) << path;
  }

  void MakeOwnedFolder(const fs::path& path, mode_t mode,
                       std::optional<uid_t> uid = std::nullopt) {
    // Only the leaf gets `mode` and the owner; parents made here keep the umask's mode and the
    // creating account.
    fs::create_directories(path);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    Own(path, uid);
  }

  void PutOwned(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before Own runs;
    // parent folders are not chowned.
    std::ofstream(path, std::ios::binary) << content;
    Own(path);
  }

  // Keeps `name` of the folder `folder` as a caller that just looked at it.
  Win32Error Keep(const std::wstring& folder, const std::wstring& name,
                  std::wstring* kept_at = nullptr) {
    std::unique_ptr<Folder> dir;
    if (Win32Error error = files_->OpenFolder(folder, &dir)) return error;
    FindData seen;
    // The result is ignored so a missing name reaches KeepCopy, which must report it itself;
    // `seen` is what KeepCopy compares against the entry there now.
    dir->EntryInfo(name, &seen);
    return trash_->KeepCopy(*dir, name, seen, kept_at);
  }

  // The exact text expected: a group line, then one key per line with a final newline.
  static std::string InfoText(const std::string& encoded_path) {
    return "[Trash Info]\nPath=" + encoded_path +
           "\nDeletionDate=" + kLocalNow + "\n";
  }

  // Checks that `trash` holds `trash_name` as the same file as `original`,
  // with its info file, both the owner's.
  void ExpectKept(const fs::path& trash, const std::string& trash_name,
                  const fs::path& original, const std::string& encoded_path) {
    struct stat kept {};
    struct stat source {};
    ASSERT_EQ(lstat((trash / "files" / trash_name).c_str(), &kept), 0)
        << trash / "files" / trash_name;
    ASSERT_EQ(lstat(original.c_str(), &source), 0) << original;
    // Equal inode and device mean files/NAME is a hard link to the original, not a copy.
    EXPECT_EQ(kept.st_ino, source.st_ino) << "a link, not a copy";
    EXPECT_EQ(kept.st_dev, source.st_dev);
    const fs::path info = trash / "info" / (trash_name + ".trashinfo");
    EXPECT_EQ(Read(info), InfoText(encoded_path));
    struct stat info_st {};
    ASSERT_EQ(lstat(info.c_str(), &info_st), 0);
    EXPECT_EQ(info_st.st_uid, owner_);
    EXPECT_EQ(info_st.st_gid, group_);
    // No group or other bits at all on the info file.
    EXPECT_EQ(info_st.st_mode & 0077, 0u);
  }

  // Checks that the folder exists as a real folder, 0700 and the owner's.
  void ExpectPrivate(const fs::path& folder) {
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    // The 07777 mask keeps setuid, setgid and sticky bits, so any of them fails the 0700 check.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(st.st_uid, owner_) << folder;
    EXPECT_EQ(st.st_gid, group_) << folder;
  }

  // Mounts a small tmpfs at `where`; a reason when this host does not let
  // the test mount one.
  std::optional<std::string> MountTmpfs(const fs::path& where) {
    // Mounting needs root; the returned reason becomes the GTEST_SKIP message.
    if (!root_user_) return "mounting a tmpfs needs root";
    fs::create_directories(where);
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) {
      return std::string("cannot mount a tmpfs here: ") + strerror(errno);
    }
    // Only a mount that succeeded is recorded, so TearDown unmounts nothing it did not mount.
    mounted_.push_back(where);
    return std::nullopt;
  }

  bool root_user_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  fs::path home_;
  std::optional<std::string> saved_data_home_;
  std::optional<std::string> saved_zone_;
  std::vector<fs::path> mounted_;
  // Declared before trash_, so it is destroyed after it, keeping the sessions alive for the
  // trash's whole life as the factory requires.
  testing::FakeSessions sessions_;
  std::unique_ptr<Trash> trash_;
};

TEST_F(FreedesktopTrashTest, AFileInTheHomeIsLinkedIntoTheHomeTrash) {
  const fs::path report = home_ / "Docs/report.doc";
  PutOwned(report, "old version");
  // PutOwned does not chown the Docs folder it creates, so it is given to the owner here.
  Own(report.parent_path());

  std::wstring kept_at;
  ASSERT_EQ(Keep(L"C:\\home\\ann\\Docs", L"report.doc", &kept_at),
            kErrorSuccess);

  const fs::path trash = home_ / ".local/share/Trash";
  ExpectKept(trash, "report.doc", report,
             c_.string() + "/home/ann/Docs/report.doc");
  // The place in the trash is reported in the drive form of the home given to the sessions.
  EXPECT_EQ(kept_at, L"C:\\home\\ann\\.local\\share\\Trash\\files\\report.doc");
  // The file stays for the caller to replace.
  EXPECT_EQ(Read(report), "old version");
  // Each level the trash created, down from .local, must be a 0700 folder of the owner's.
  for (const fs::path& made : {home_ / ".local", home_ / ".local/share", trash,
                               trash / "files", trash / "info"}) {
    ExpectPrivate(made);
  }
}

TEST_F(FreedesktopTrashTest, TakenNamesGetTheNextFreeSuffix) {
  const fs::path trash = home_ / ".local/share/Trash";
  for (const fs::path& folder : {home_ / ".local", home_ / ".local/share",
                                 trash, trash / "files", trash / "info"}) {
    // The trash is made in advance so that leftovers can be planted in files and info.
    MakeOwnedFolder(folder, 0700);
  }
  const struct {
    std::string name;
    std::vector<std::string> files_there;  // left without an info file
    std::vector<std::string> infos_there;  // left without a file
    std::string expected;
  } kCases[] = {
      {"free.txt", {}, {}, "free.txt"},
      {"file-left.txt", {"file-left.txt"}, {}, "file-left.txt.2"},
      {"info-left.txt", {}, {"info-left.txt.trashinfo"}, "info-left.txt.2"},
      {"both-left.txt",
       {"both-left.txt", "both-left.txt.2"},
       {"both-left.txt.3.trashinfo"},
       "both-left.txt.4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one trash, so what earlier cases left in info is part of the expected set.
    const std::set<std::string> infos_before = NamesIn(trash / "info");
    for (const std::string& left : c.files_there) {
      PutOwned(trash / "files" / left, "left " + left);
    }
    for (const std::string& left : c.infos_there) {
      PutOwned(trash / "info" / left, "left " + left);
    }
    const fs::path original = home_ / c.name;
    PutOwned(original, "content of " + c.name);

    ASSERT_EQ(Keep(L"C:\\home\\ann", WideNameFromHost(c.name)), kErrorSuccess);

    ExpectKept(trash, c.expected, original, home_.string() + "/" + c.name);
    // An info file made for a name whose file was taken went again.
    std::set<std::string> infos_expected = infos_before;
    // Planted infos stay, and only one new info is added, for the name finally used.
    infos_expected.insert(c.infos_there.begin(), c.infos_there.end());
    infos_expected.insert(c.expected + ".trashinfo");
    EXPECT_EQ(NamesIn(trash / "info"), infos_expected);
    for (const std::string& left : c.files_there) {
      EXPECT_EQ(Read(trash / "files" / left), "left " + left);
    }
  }

  // The same name kept again, after the caller replaced the file.
  const fs::path again = home_ / "free.txt";
  // Removed before writing so the new content is a new inode; rewriting the old one would also
  // change the copy already linked into the trash.
  fs::remove(again);
  PutOwned(again, "newer");
  ASSERT_EQ(Keep(L"C:\\home\\ann", L"free.txt"), kErrorSuccess);
  ExpectKept(trash, "free.txt.2", again, home_.string() + "/free.txt");
  EXPECT_EQ(Read(trash / "files/free.txt"), "content of free.txt");
}

TEST_F(FreedesktopTrashTest, ALongNameIsShortenedToLeaveRoomForTheInfoSuffix) {
  // 125 two-byte letters: 250 bytes, where 245 is the most that leaves room
  // for ".trashinfo".
  std::string name;
  // Each letter is two bytes, so a cut at an odd byte count would split one.
  for (int i = 0; i < 125; ++i) name += "\xC3\xA9";
  const fs::path original = home_ / name;
  PutOwned(original, "long");
  const fs::path trash = home_ / ".local/share/Trash";
  const std::wstring wide = WideNameFromHost(name);

  ASSERT_EQ(Keep(L"C:\\home\\ann", wide), kErrorSuccess);
  ASSERT_EQ(Keep(L"C:\\home\\ann", wide), kErrorSuccess);

  // Cut before a whole letter: 122 letters, then the clash's suffix.
  const std::string first = name.substr(0, 244);
  const std::string second = name.substr(0, 242) + ".2";
  std::string encoded = home_.string() + "/";
  // The Path keeps the whole original name; only the name inside the trash is shortened.
  for (int i = 0; i < 125; ++i) encoded += "%C3%A9";
  ExpectKept(trash, first, original, encoded);
  ExpectKept(trash, second, original, encoded);
  EXPECT_EQ(NamesIn(trash / "files"), (std::set<std::string>{first, second}));
}

TEST_F(FreedesktopTrashTest, ThePlaceItCameFromIsPercentEncoded) {
  const fs::path folder = home_ / "My Docs";
  // The folder's own space must be encoded too, as the expected My%20Docs shows.
  MakeOwnedFolder(folder, 0755);
  const struct {
    std::string name;
    std::string encoded;
  } kCases[] = {
      {"two words.txt", "two%20words.txt"},
      {"100%.txt", "100%25.txt"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e.txt",
       "Gr%C3%BC%C3%9Fe.txt"},
      {"\xF0\x9F\x93\x84.txt", "%F0%9F%93%84.txt"},
      {"bad\xFF.txt", "bad%FF.txt"},
      {"~plain-name_1.0", "~plain-name_1.0"},
      // A line break would end the key and could forge another one.
      {"line\nDeletionDate=1", "line%0ADeletionDate%3D1"},
      {"#?&+;,'!()[]:\\*\"<>|",
       "%23%3F%26%2B%3B%2C%27%21%28%29%5B%5D%3A%5C"
       "%2A%22%3C%3E%7C"},
  };
  const fs::path trash = home_ / ".local/share/Trash";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.encoded);
    const fs::path original = folder / c.name;
    PutOwned(original, c.name);
    ASSERT_EQ(Keep(L"C:\\home\\ann\\My Docs", WideNameFromHost(c.name)),
              kErrorSuccess);
    // The name in the trash is the raw name; only the Path key is encoded.
    ExpectKept(trash, c.name, original,
               home_.string() + "/My%20Docs/" + c.encoded);
  }
}

TEST_F(FreedesktopTrashTest, ALinkOrAForeignFolderInTheHomeTrashRefusesIt) {
  // A folder outside the home that a planted link points into; its snapshot must never change.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "files");
  fs::create_directories(outside / "info");
  std::ofstream(outside / "passwd") << "root:x:0:0";
  const fs::path trash = home_ / ".local/share/Trash";
  // How each case prepares the home's .local folder.
  const struct {
    const char* what;
    std::function<void()> plant;
    // Cases that give a folder to another account can only be built as root.
    bool needs_root;
    Win32Error expected;
  } kCases[] = {
      {".local a link",
       [&] { fs::create_directory_symlink(outside, home_ / ".local"); }, false,
       kErrorAccessDenied},
      {"share a link",
       [&] {
         MakeOwnedFolder(home_ / ".local", 0700);
         fs::create_directory_symlink(outside, home_ / ".local/share");
       },
       false, kErrorAccessDenied},
      {"Trash a link",
       [&] {
         MakeOwnedFolder(home_ / ".local/share", 0700);
         fs::create_directory_symlink(outside, trash);
       },
       false, kErrorAccessDenied},
      {"Trash a file",
       [&] {
         MakeOwnedFolder(home_ / ".local/share", 0700);
         PutOwned(trash, "");
       },
       false, kErrorAccessDenied},
      {"files a link",
       [&] {
         MakeOwnedFolder(trash, 0700);
         fs::create_directory_symlink(outside / "files", trash / "files");
       },
       false, kErrorAccessDenied},
      {"info a link",
       [&] {
         MakeOwnedFolder(trash, 0700);
         MakeOwnedFolder(trash / "files", 0700);
         fs::create_directory_symlink(outside / "info", trash / "info");
       },
       false, kErrorAccessDenied},
      {"Trash another user's",
       [&] {
         MakeOwnedFolder(trash / "files", 0700);
         MakeOwnedFolder(trash / "info", 0700);
         // MakeOwnedFolder left Trash as a parent made by the process, so it is given to another
         // account here.
         Own(trash, 5151);
       },
       true, kErrorAccessDenied},
      {"files root's",
       [&] {
         MakeOwnedFolder(trash, 0700);
         MakeOwnedFolder(trash / "info", 0700);
         MakeOwnedFolder(trash / "files", 0700, 0);
       },
       true, kErrorAccessDenied},
      {"share another user's",
       [&] { MakeOwnedFolder(home_ / ".local/share", 0700, 5151); }, true,
       kErrorAccessDenied},
      // Between the home and its Trash root is as good as the user.
      {".local and share root's",
       [&] {
         MakeOwnedFolder(home_ / ".local", 0755, 0);
         MakeOwnedFolder(home_ / ".local/share", 0755, 0);
       },
       true, kErrorSuccess},
  };
  const fs::path report = home_ / "report.doc";
  PutOwned(report, "the only copy");
  const auto outside_before = Snapshot(outside);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root_user_) continue;
    // Each case starts from a home with no .local at all.
    fs::remove_all(home_ / ".local");
    c.plant();

    EXPECT_EQ(Keep(L"C:\\home\\ann", L"report.doc"), c.expected);

    // Nothing may be made or written through a link into the outside folder.
    EXPECT_EQ(Snapshot(outside), outside_before);
    EXPECT_EQ(Read(report), "the only copy");
    if (c.expected != kErrorSuccess) {
      // No info file is left anywhere in the home.
      for (const auto& entry : fs::recursive_directory_iterator(
               home_, fs::directory_options::none)) {
        EXPECT_NE(entry.path().extension(), ".trashinfo") << entry.path();
      }
    } else {
      ExpectKept(trash, "report.doc", report, home_.string() + "/report.doc");
    }
  }
}

TEST_F(FreedesktopTrashTest, WhatCannotBeKeptIsRefusedAndNothingIsMade) {
  fs::create_directories(home_ / "folder");
  PutOwned(home_ / "file.txt", "file");
  fs::create_symlink(home_ / "file.txt", home_ / "link.txt");
  Own(home_ / "link.txt");

  std::unique_ptr<Folder> dir;
  ASSERT_EQ(files_->OpenFolder(L"C:\\home\\ann", &dir), kErrorSuccess);
  FindData file;
  ASSERT_EQ(dir->EntryInfo(L"file.txt", &file), kErrorSuccess);
  FindData other = file;
  // Same name, but a different file index, so it describes a file other than the one there.
  other.file_index += 1;
  const struct {
    const wchar_t* name;
    FindData seen;
    Win32Error expected;
  } kCases[] = {
      {L"missing.txt", {}, kErrorFileNotFound},
      {L"link.txt", {}, kErrorAccessDenied},
      {L"folder", {}, kErrorAccessDenied},
      // The caller looked at another file than the one there now.
      {L"file.txt", other, kErrorAccessDenied},
      {L"a\\b", {}, kErrorInvalidName},
      {L"..", {}, kErrorInvalidName},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)));
    // Preset so each case shows that a failure clears the reported place.
    std::wstring kept_at = L"stale";
    EXPECT_EQ(trash_->KeepCopy(*dir, c.name, c.seen, &kept_at), c.expected);
    EXPECT_EQ(kept_at, L"");
  }
  // A folder of another kind than the host's.
  testing::FaultInjectingFileSystem faults(files_.get());
  std::unique_ptr<Folder> wrapped;
  ASSERT_EQ(faults.OpenFolder(L"C:\\home\\ann", &wrapped), kErrorSuccess);
  EXPECT_EQ(trash_->KeepCopy(*wrapped, L"file.txt", file, nullptr),
            kErrorInvalidParameter);

  // No refused case may have started a trash in the home.
  EXPECT_FALSE(fs::exists(home_ / ".local"));
}

TEST_F(FreedesktopTrashTest, TheProcesssOwnDataFolderComesFromItsEnvironment) {
  const fs::path report = home_ / "report.doc";
  PutOwned(report, "mine");
  MakeOwnedFolder(c_ / "data", 0700);
  const struct {
    const char* what;
    bool own_account;
    std::optional<std::string> variable;
    fs::path trash;
  } kCases[] = {
      {"own, set", true, (c_ / "data").string(), c_ / "data/Trash"},
      {"own, relative", true, "home/ann/elsewhere",
       home_ / ".local/share/Trash"},
      {"own, unset", true, std::nullopt, home_ / ".local/share/Trash"},
      {"another account's", false, (c_ / "data").string(),
       home_ / ".local/share/Trash"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_ / ".local");
    fs::remove_all(c_ / "data/Trash");
    RestoreVariable("XDG_DATA_HOME", c.variable);
    // owner_ + 1 makes the process another account, so its environment must not pick the owner's
    // data folder.
    sessions_.SetProcessUserId(c.own_account ? owner_ : owner_ + 1);

    ASSERT_EQ(Keep(L"C:\\home\\ann", L"report.doc"), kErrorSuccess);
    ExpectKept(c.trash, "report.doc", report, home_.string() + "/report.doc");
  }
}

// The top folder's trash, on a file system of its own.
class TopTrashTest : public FreedesktopTrashTest {
 protected:
  void SetUp() override {
    FreedesktopTrashTest::SetUp();
    // If the base SetUp failed, no tmpfs is mounted and the test ends.
    if (HasFatalFailure()) return;
    top_ = c_ / "media";
    if (std::optional<std::string> why = MountTmpfs(top_)) GTEST_SKIP() << *why;
  }

  // Empties the top folder.
  void Clear() {
    for (const auto& entry : fs::directory_iterator(top_)) {
      fs::remove_all(entry.path());
    }
  }

  fs::path top_;
};

TEST_F(TopTrashTest, AFileOffTheHomeGoesToTheTrashAtTheTopOfItsFileSystem) {
  // The $uid folder name in .Trash and the suffix of .Trash-$uid.
  const std::string uid = std::to_string(owner_);
  const fs::path own = top_ / (".Trash-" + uid);
  const fs::path shared = top_ / ".Trash";
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::optional<fs::path> trash;  // none: refused
  } kCases[] = {
      {"nothing there", [] {}, own},
      {"a shared .Trash with the sticky bit",
       [&] { MakeOwnedFolder(shared, 01777, 0); }, shared / uid},
      {"the user's folder in .Trash already there",
       [&] {
         MakeOwnedFolder(shared, 01777, 0);
         MakeOwnedFolder(shared / uid, 0700);
       },
       shared / uid},
      {"a shared .Trash without the sticky bit",
       [&] { MakeOwnedFolder(shared, 0777, 0); }, own},
      {"a shared .Trash that is a link",
       [&] {
         MakeOwnedFolder(top_ / "sticky", 01777, 0);
         // The link's target is sticky and root's, yet the trash must not follow it; the check
         // below shows no $uid folder appeared in it.
         fs::create_directory_symlink(top_ / "sticky", shared);
       },
       own},
      {"the user's folder in .Trash another user's",
       [&] {
         MakeOwnedFolder(shared, 01777, 0);
         MakeOwnedFolder(shared / uid, 0700, 5151);
       },
       own},
      {"files of the user's folder in .Trash a link",
       [&] {
         MakeOwnedFolder(shared / uid, 0700);
         // Creating shared/uid made .Trash as a parent, so it is given to root and made sticky
         // afterwards.
         Own(shared, 0);
         ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
         MakeOwnedFolder(top_ / "elsewhere", 0700);
         fs::create_directory_symlink(top_ / "elsewhere",
                                      shared / uid / "files");
       },
       own},
      {".Trash-uid a link",
       [&] {
         MakeOwnedFolder(top_ / "elsewhere", 0700);
         fs::create_directory_symlink(top_ / "elsewhere", own);
       },
       std::nullopt},
      {".Trash-uid another user's", [&] { MakeOwnedFolder(own, 0700, 5151); },
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Clear();
    c.prepare();
    const fs::path original = top_ / "Share/x.txt";
    PutOwned(original, "on another volume");
    const auto before = Snapshot(top_);

    std::wstring kept_at;
    const Win32Error error = Keep(L"C:\\media\\Share", L"x.txt", &kept_at);

    if (c.trash) {
      ASSERT_EQ(error, kErrorSuccess);
      ExpectKept(*c.trash, "x.txt", original, top_.string() + "/Share/x.txt");
      ExpectPrivate(*c.trash / "files");
      ExpectPrivate(*c.trash / "info");
      ExpectPrivate(*c.trash);
      // Builds the expected place in drive form; the paths here are ASCII, so widening byte by
      // byte is enough.
      std::string shown = fs::relative(*c.trash / "files/x.txt", c_).string();
      std::replace(shown.begin(), shown.end(), '/', '\\');
      EXPECT_EQ(kept_at, L"C:\\" + std::wstring(shown.begin(), shown.end()));
      EXPECT_FALSE(fs::exists(top_ / "elsewhere/x.txt"));
      EXPECT_FALSE(fs::exists(top_ / "sticky" / uid));
    } else {
      EXPECT_NE(error, kErrorSuccess);
      EXPECT_EQ(Snapshot(top_), before);
    }
    // Nothing reached the home.
    EXPECT_FALSE(fs::exists(home_ / ".local"));
  }

  // A file in the top folder itself.
  Clear();
  // The file's folder is the top folder itself, so its trash is found there too.
  PutOwned(top_ / "y.txt", "at the top");
  ASSERT_EQ(Keep(L"C:\\media", L"y.txt"), kErrorSuccess);
  ExpectKept(own, "y.txt", top_ / "y.txt", top_.string() + "/y.txt");
}

TEST_F(TopTrashTest, AHomeThatIsNotTheUsersOwnHasNoTrash) {
  // The home and the file both on the mounted volume.
  const fs::path home = top_ / "home/ann";
  // The home lies on the tmpfs, so the file and the home share one file system.
  sessions_.AddUser({L"bob", 5151, L"C:\\media\\home\\ann"});
  const struct {
    const char* what;
    std::optional<uid_t> home_owner;
    fs::path trash;
  } kCases[] = {
      {"the user's", std::nullopt, home / ".local/share/Trash"},
      {"root's", 0, top_ / ".Trash-5151"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Clear();
    fs::create_directories(home);
    // lchown directly, since 5151 is not owner_ and Own would give the home to owner_.
    ASSERT_EQ(lchown(home.c_str(), c.home_owner.value_or(5151), group_), 0);
    std::ofstream(home / "notes.txt") << "notes";
    ASSERT_EQ(lchown((home / "notes.txt").c_str(), 5151, group_), 0);

    ASSERT_EQ(Keep(L"C:\\media\\home\\ann", L"notes.txt"), kErrorSuccess);

    struct stat kept {};
    ASSERT_EQ(lstat((c.trash / "files/notes.txt").c_str(), &kept), 0);
    // Both the linked file and the trash folder must belong to 5151, an account the sessions hold
    // but passwd does not.
    EXPECT_EQ(kept.st_uid, 5151u);
    struct stat trash {};
    ASSERT_EQ(lstat(c.trash.c_str(), &trash), 0);
    EXPECT_EQ(trash.st_uid, 5151u);
  }
}

}  // namespace
}  // namespace korvex::posix
