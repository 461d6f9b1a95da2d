/*
 * Tests the host Folder backend against links that are planted in a folder or swapped in for it.
 * Each test builds entries under the fixture's drive folder c_ and an outside folder beside it,
 * opens folders through the file system, and checks both the results and what the host shows
 * afterwards. Snapshot records every inode below a root, so a test can prove that nothing outside
 * changed. FolderCases holds one run of each folder operation, shared by the planted-link and
 * swapped-folder tests. The other tests cover name and length rules, listings, attributes and
 * times, the Windows rules for delete and move, and staged copies: their owner and mode, commit
 * refusals, cleanup, and refusal of any file other than the one the walk saw.
 */
#include "platform/posix/posix_folder.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/dos_attributes.h"
#include "platform/posix/file_copy.h"
#include "platform/posix/file_system_test_fixture.h"
#include "platform/posix/file_time.h"
#include "platform/testing/fault_injecting_file_system.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Every inode below `root` as the host shows it, content included: what a
// wrong write, delete, move, mode or time change would alter.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> nodes;
  // Records the mode in octal, owner and group, and the write time to the nanosecond. lstat reads
  // a link's own inode, and an entry that vanished meanwhile is skipped.
  auto add = [&](const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    std::ostringstream node;
    node << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":"
         << st.st_gid << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    // Content is read only for regular files, so opening a pipe never blocks the snapshot.
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      node << " [" << in.rdbuf() << "]";
    }
    if (S_ISLNK(st.st_mode)) node << " -> " << fs::read_symlink(path).string();
    // lgetxattr fails when there is no such attribute or when its value is longer than the buffer,
    // and nothing is added then; only values up to 64 bytes are compared.
    char value[64];
    ssize_t length =
        lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
    if (length > 0) node << " " << std::string(value, length);
    // Keys are relative to root, so the root itself is stored under ".".
    nodes[fs::relative(path, root).string()] = node.str();
  };
  add(root);
  // The iterator does not follow directory links by default, so a planted link is recorded as a
  // link and its target is not walked.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    add(entry.path());
  }
  return nodes;
}

// Adds an outside folder holding the files that planted links point at. The helpers report
// failures with EXPECT, so a caller gets a null folder or a default FindData and decides for
// itself whether to stop.
class PosixFolderTest : public FileSystemTest {
 protected:
  void SetUp() override {
    FileSystemTest::SetUp();
    // Beside drive_c, so that no path of the namespace reaches it except
    // through a link.
    outside_ = root_ / "outside";
    fs::create_directories(outside_ / "dir/folder");
    // The 0600 file is the root-only target that links in later tests point at.
    WriteFile(outside_ / "secret.txt", "root's secret", 0600);
    WriteFile(outside_ / "dir/file", "outside file", 0644);
    WriteFile(outside_ / "dir/src.txt", "outside src", 0644);
    WriteFile(outside_ / "dir/folder/inner.txt", "inner", 0644);
  }

  static void WriteFile(const fs::path& path, const std::string& content,
                        mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // An ASSERT inside a helper ends only the helper, not the test that called it.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  // Opens by full path through the file system; on failure the test goes on with a null folder.
  std::unique_ptr<Folder> Open(const std::wstring& path) {
    std::unique_ptr<Folder> folder;
    EXPECT_EQ(files_->OpenFolder(path, &folder), kErrorSuccess) << path;
    return folder;
  }

  static FindData Entry(Folder& folder, const std::wstring& name) {
    FindData info;
    EXPECT_EQ(folder.EntryInfo(name, &info), kErrorSuccess) << name;
    return info;
  }

  // Gathers names from List and then FindNext until FindNext fails. A folder whose List fails, as
  // an empty one does, gives an empty vector.
  static std::vector<std::wstring> Listed(Folder& folder) {
    std::vector<std::wstring> names;
    FindData data;
    std::unique_ptr<FindHandle> handle;
    if (folder.List(&handle, &data) != kErrorSuccess) return names;
    do {
      names.push_back(data.name);
    } while (handle->FindNext(&data) == kErrorSuccess);
    return names;
  }

  fs::path outside_;
};

TEST_F(PosixFolderTest, OpeningRefusesALinkAsTheLastComponent) {
  fs::create_directories(c_ / "real/sub");
  Put("file.txt", "x");
  fs::create_directory_symlink(c_ / "real", c_ / "alias");
  fs::create_directory_symlink(outside_ / "dir", c_ / "planted");
  fs::create_symlink(outside_ / "secret.txt", c_ / "filelink");
  // A volume whose host folder is a link, as a mounts line may name it.
  fs::create_directory_symlink(c_ / "real", root_ / "volume-link");
  std::ofstream(root_ / "mounts")
      << "F:\t" << (root_ / "volume-link").string() << "\tfixed\n";

  // The two columns differ only where a link sits above the last component: the configured open
  // resolves it, while the link-free open refuses it.
  struct Case {
    const wchar_t* path;
    Win32Error as_configured;  // OpenFolder
    Win32Error without_links;  // OpenFolderWithoutLinks
  };
  const Case cases[] = {
      {L"C:\\", kErrorSuccess, kErrorSuccess},
      {L"C:\\real", kErrorSuccess, kErrorSuccess},
      {L"C:\\real\\sub\\", kErrorSuccess, kErrorSuccess},
      {L"C:\\planted", kErrorAccessDenied, kErrorAccessDenied},
      {L"C:\\filelink", kErrorAccessDenied, kErrorAccessDenied},
      // A link above the last component: the owner's own choice, or one
      // planted on a drive.
      {L"C:\\alias\\sub", kErrorSuccess, kErrorAccessDenied},
      {L"C:\\planted\\folder", kErrorSuccess, kErrorAccessDenied},
      {L"C:\\file.txt", kErrorDirectory, kErrorDirectory},
      {L"C:\\file.txt\\x", kErrorPathNotFound, kErrorPathNotFound},
      {L"C:\\missing", kErrorPathNotFound, kErrorPathNotFound},
      {L"C:\\missing\\x", kErrorPathNotFound, kErrorPathNotFound},
      {L"F:\\", kErrorSuccess, kErrorSuccess},
      {L"F:\\sub", kErrorSuccess, kErrorSuccess},
      {L"Q:\\", kErrorPathNotFound, kErrorPathNotFound},
  };
  // Both opens write to the same pointer. Every failure must leave it null, and a successful open
  // keeps the path exactly as given, trailing separator included, as in C:\real\sub\.
  for (const Case& c : cases) {
    std::unique_ptr<Folder> folder;
    EXPECT_EQ(files_->OpenFolder(c.path, &folder), c.as_configured) << c.path;
    EXPECT_EQ(folder != nullptr, c.as_configured == kErrorSuccess) << c.path;
    if (folder) {
      EXPECT_EQ(folder->path(), c.path);
    }
    EXPECT_EQ(files_->OpenFolderWithoutLinks(c.path, &folder), c.without_links)
        << c.path;
    EXPECT_EQ(folder != nullptr, c.without_links == kErrorSuccess) << c.path;
  }

  // From an open folder: a link is never entered.
  std::unique_ptr<Folder> root = Open(L"C:\\");
  std::unique_ptr<Folder> sub;
  // Opening one name from an open folder answers as the path forms do: a link is refused, a file
  // is not a directory, and a missing name is not found.
  EXPECT_EQ(root->OpenFolder(L"planted", &sub), kErrorAccessDenied);
  EXPECT_EQ(root->OpenFolder(L"filelink", &sub), kErrorAccessDenied);
  EXPECT_EQ(root->OpenFolder(L"file.txt", &sub), kErrorDirectory);
  EXPECT_EQ(root->OpenFolder(L"missing", &sub), kErrorPathNotFound);
  ASSERT_EQ(root->OpenFolder(L"real", &sub), kErrorSuccess);
  EXPECT_EQ(sub->path(), L"C:\\real");
  std::unique_ptr<Folder> deeper;
  ASSERT_EQ(sub->OpenFolder(L"sub", &deeper), kErrorSuccess);
  EXPECT_EQ(deeper->path(), L"C:\\real\\sub");
  FindData info;
  // Info describes the open folder itself, named by its last component.
  ASSERT_EQ(deeper->Info(&info), kErrorSuccess);
  EXPECT_EQ(info.name, L"sub");
  EXPECT_NE(info.attributes & kFileAttributeDirectory, 0u);
}

TEST_F(PosixFolderTest, APathBelowAFolderFollowsNoLinkOnTheWay) {
  fs::create_directories(c_ / "tree/a/b/c");
  Put("tree/a/file", "x");
  fs::create_directory_symlink(outside_ / "dir", c_ / "tree/a/link");
  fs::create_directory_symlink(c_ / "tree/a/b", c_ / "tree/a/alias");

  struct Case {
    const wchar_t* relative;
    Win32Error error;
    const wchar_t* path;  // of the folder opened
  };
  const Case cases[] = {
      {L"a", kErrorSuccess, L"C:\\tree\\a"},
      {L"a\\b\\c", kErrorSuccess, L"C:\\tree\\a\\b\\c"},
      {L"a/b", kErrorSuccess, L"C:\\tree\\a\\b"},
      {L"a\\link", kErrorAccessDenied, nullptr},
      {L"a\\link\\folder", kErrorAccessDenied, nullptr},
      {L"a\\alias\\c", kErrorAccessDenied, nullptr},
      {L"a\\file", kErrorDirectory, nullptr},
      {L"a\\file\\x", kErrorPathNotFound, nullptr},
      {L"a\\missing\\x", kErrorPathNotFound, nullptr},
      {L"", kErrorInvalidName, nullptr},
      {L"a\\..\\a", kErrorInvalidName, nullptr},
      {L"a\\\\b", kErrorInvalidName, nullptr},
      {L"a\\b\\", kErrorInvalidName, nullptr},
  };
  // The host's one-call form and the level-by-level form of the interface
  // (which a wrapped folder uses) answer alike.
  testing::FaultInjectingFileSystem wrapped(files_.get());
  // FaultInjectingFileSystem wraps the same files_, so both passes see the same tree.
  for (FileSystem* system :
       {files_.get(), static_cast<FileSystem*>(&wrapped)}) {
    std::unique_ptr<Folder> tree;
    ASSERT_EQ(system->OpenFolder(L"C:\\tree", &tree), kErrorSuccess);
    for (const Case& c : cases) {
      std::unique_ptr<Folder> folder;
      EXPECT_EQ(tree->OpenPath(c.relative, &folder), c.error) << c.relative;
      // ASSERT so that no path check runs on a pointer that should be null.
      ASSERT_EQ(folder != nullptr, c.path != nullptr) << c.relative;
      if (folder) {
        EXPECT_EQ(folder->path(), c.path);
        FindData info;
        ASSERT_EQ(folder->Info(&info), kErrorSuccess);
        const std::wstring path(c.path);
        // For C:\tree\a\b\c, rfind finds the last backslash, and the substring after it is c.
        EXPECT_EQ(info.name, path.substr(path.rfind(L'\\') + 1));
      }
    }
  }
}

TEST_F(PosixFolderTest, ANameIsOneComponent) {
  Put("dir/a.txt", "a");
  std::unique_ptr<Folder> dir = Open(L"C:\\dir");
  std::unique_ptr<Folder> other = Open(L"C:\\");
  FindData seen = Entry(*dir, L"a.txt");
  // {L"a\0b", 3} builds a three-character name with a NUL inside; the literal alone would stop at
  // the NUL.
  const std::wstring bad_names[] = {
      L"",    L".",      L"..",     L"..\\dir", L"sub\\a.txt", L"sub/a.txt",
      L"a:b", L"a*.txt", L"a?.txt", L"a|b",     {L"a\0b", 3},
  };
  for (const std::wstring& name : bad_names) {
    FindData info;
    std::unique_ptr<Folder> folder;
    std::unique_ptr<StagedCopy> staged;
    // Each operation that takes a name gets the bad one, and Move and StageCopyFrom get it once as
    // source and once as target. The copies pass the good entry seen above, so only the name is
    // wrong.
    const Win32Error results[] = {
        dir->EntryInfo(name, &info),
        dir->OpenFolder(name, &folder),
        dir->CreateFolder(name, {}, nullptr),
        dir->DeleteFile(name),
        dir->RemoveFolder(name),
        dir->Move(name, *other, L"x", 0),
        dir->Move(L"a.txt", *other, name, 0),
        dir->StageCopyFrom(*dir, name, seen, L"x", nullptr, nullptr, &staged),
        dir->StageCopyFrom(*dir, L"a.txt", seen, name, nullptr, nullptr,
                           &staged),
        dir->SetAttributes(name, kFileAttributeHidden),
        dir->SetLastWriteTime(name, kUnixEpochAsFileTime),
        dir->SetCompression(name, true),
    };
    for (Win32Error result : results) {
      // The length is printed rather than the name, since some names hold a NUL.
      EXPECT_EQ(result, kErrorInvalidName) << "name of length " << name.size();
    }
  }
  // None of the calls wrote, deleted or made anything: a.txt keeps its content and stays the only
  // entry.
  EXPECT_EQ(Read(c_ / "dir/a.txt"), "a");
  EXPECT_THAT(Listed(*dir), ElementsAre(L"a.txt"));
}

// Every operation of a folder, run where its entries "file" and "folder"
// are links planted to a place outside, and where the folder itself was
// swapped for a link after it was opened. Nothing outside may change.
struct FolderCase {
  const char* what;
  // here is the folder under test; other is a second open folder, used as a move or copy target or
  // as a model for CreateFolder.
  std::function<Win32Error(Folder& here, Folder& other)> run;
  // nullopt: the host decides (compression on a file system without it).
  std::optional<Win32Error> planted;
  // Expected result when here was renamed away after opening and a link to outside/dir now stands
  // at its path.
  std::optional<Win32Error> swapped;
};

std::vector<FolderCase> FolderCases() {
  // Takes a fresh EntryInfo as the seen entry, stages the copy into to under to_name, and commits
  // it, returning the first failure.
  auto stage_and_commit = [](Folder& from, const wchar_t* name, Folder& to,
                             const wchar_t* to_name) {
    FindData seen;
    Win32Error error = from.EntryInfo(name, &seen);
    if (error != kErrorSuccess) return error;
    std::unique_ptr<StagedCopy> staged;
    error =
        to.StageCopyFrom(from, name, seen, to_name, nullptr, nullptr, &staged);
    if (error != kErrorSuccess) return error;
    return staged->Commit();
  };
  // In the planted run, file and folder are links and src.txt is a real file. In the swapped run
  // all three are real entries of the folder that was moved away, and outside/dir holds the same
  // names. The first error of each row is for the planted run and the second for the swapped one.
  // For example, RemoveFolder of folder removes the planted link itself, but it finds the real
  // folder not empty.
  return {
      {"Info",
       [](Folder& here, Folder&) {
         FindData info;
         return here.Info(&info);
       },
       kErrorSuccess, kErrorSuccess},
      {"List",
       [](Folder& here, Folder&) {
         FindData first;
         std::unique_ptr<FindHandle> handle;
         return here.List(&handle, &first);
       },
       kErrorSuccess, kErrorSuccess},
      {"EntryInfo",
       [](Folder& here, Folder&) {
         FindData info;
         return here.EntryInfo(L"file", &info);
       },
       kErrorSuccess, kErrorSuccess},
      {"EntryTimeAndSize",
       [](Folder& here, Folder&) {
         FindData info;
         return here.EntryTimeAndSize(L"file", &info);
       },
       kErrorSuccess, kErrorSuccess},
      {"ListTimesAndSizes",
       [](Folder& here, Folder&) {
         FindData first;
         std::unique_ptr<FindHandle> handle;
         return here.ListTimesAndSizes(&handle, &first);
       },
       kErrorSuccess, kErrorSuccess},
      {"OpenFolder of a folder",
       [](Folder& here, Folder&) {
         std::unique_ptr<Folder> sub;
         return here.OpenFolder(L"folder", &sub);
       },
       kErrorAccessDenied, kErrorSuccess},
      {"OpenFolder of a file",
       [](Folder& here, Folder&) {
         std::unique_ptr<Folder> sub;
         return here.OpenFolder(L"file", &sub);
       },
       kErrorAccessDenied, kErrorDirectory},
      {"CreateFolder over an entry",
       [](Folder& here, Folder& other) {
         // Over an existing name both runs give AlreadyExists, whether the entry is a link or not;
         // other is only the model for mode and owner.
         return here.CreateFolder(L"folder", {.like = &other}, nullptr);
       },
       kErrorAlreadyExists, kErrorAlreadyExists},
      {"CreateFolder",
       [](Folder& here, Folder& other) {
         std::unique_ptr<Folder> created;
         return here.CreateFolder(L"new", {.like = &other}, &created);
       },
       kErrorSuccess, kErrorSuccess},
      {"DeleteFile of a file",
       [](Folder& here, Folder&) { return here.DeleteFile(L"file"); },
       kErrorSuccess, kErrorSuccess},
      {"DeleteFile of a folder",
       [](Folder& here, Folder&) { return here.DeleteFile(L"folder"); },
       kErrorAccessDenied, kErrorAccessDenied},
      {"RemoveFolder of a folder",
       [](Folder& here, Folder&) { return here.RemoveFolder(L"folder"); },
       kErrorSuccess, kErrorDirNotEmpty},
      {"RemoveFolder of a file",
       [](Folder& here, Folder&) { return here.RemoveFolder(L"file"); },
       kErrorDirectory, kErrorDirectory},
      {"Move away",
       [](Folder& here, Folder& other) {
         // Moves the entry itself: the planted link goes to other as moved, and its target stays
         // untouched.
         return here.Move(L"file", other, L"moved", 0);
       },
       kErrorSuccess, kErrorSuccess},
      {"Move onto an entry",
       [](Folder& here, Folder&) {
         return here.Move(L"src.txt", here, L"file", 0);
       },
       kErrorAlreadyExists, kErrorAlreadyExists},
      {"Move replacing a file",
       [](Folder& here, Folder&) {
         return here.Move(L"src.txt", here, L"file", kMoveReplaceExisting);
       },
       kErrorSuccess, kErrorSuccess},
      {"Move replacing a folder",
       [](Folder& here, Folder&) {
         // A file may replace the planted link, but not the real folder of the swapped run.
         return here.Move(L"src.txt", here, L"folder", kMoveReplaceExisting);
       },
       kErrorSuccess, kErrorAccessDenied},
      {"StageCopyFrom the entry",
       [=](Folder& here, Folder& other) {
         // stage_and_commit is copied into the lambda, since the lambda is run after FolderCases
         // has returned. The planted link is no file to copy and is refused; the swapped run
         // copies its real file.
         return stage_and_commit(here, L"file", other, L"copy");
       },
       kErrorAccessDenied, kErrorSuccess},
      {"StageCopyFrom onto the entry",
       [=](Folder& here, Folder&) {
         // Copying onto the planted name puts a new file where the link was, rather than writing
         // through the link.
         return stage_and_commit(here, L"src.txt", here, L"file");
       },
       kErrorSuccess, kErrorSuccess},
      {"SetAttributes",
       [](Folder& here, Folder&) {
         // Attributes are refused on a link. The real file of the swapped run takes read-only.
         return here.SetAttributes(L"file", kFileAttributeReadOnly);
       },
       kErrorAccessDenied, kErrorSuccess},
      {"SetLastWriteTime",
       [](Folder& here, Folder&) {
         // Succeeds in both runs. Snapshot holds the outside file's write time, so a time set
         // through the link would show there.
         return here.SetLastWriteTime(L"file", kUnixEpochAsFileTime);
       },
       kErrorSuccess, kErrorSuccess},
      {"SetCompression",
       [](Folder& here, Folder&) { return here.SetCompression(L"file", true); },
       kErrorAccessDenied, std::nullopt},
      {"Flush", [](Folder& here, Folder&) { return here.Flush(); },
       kErrorSuccess, kErrorSuccess},
  };
}

TEST_F(PosixFolderTest, NoOperationFollowsALinkItNames) {
  const std::map<std::string, std::string> before = Snapshot(outside_);
  int number = 0;
  for (const FolderCase& c : FolderCases()) {
    // Each case gets its own caseN folder, so an entry that an earlier case moved or deleted does
    // not change the next case.
    const std::string name = "case" + std::to_string(number++);
    const std::wstring path(name.begin(), name.end());
    const fs::path here = c_ / name / "here";
    fs::create_directories(c_ / name / "other");
    Put(name + "/here/src.txt", "inside src");
    // file is a link to the root-only file and folder a link to a folder outside; src.txt stays a
    // real file.
    fs::create_symlink(outside_ / "secret.txt", here / "file");
    fs::create_directory_symlink(outside_ / "dir/folder", here / "folder");
    std::unique_ptr<Folder> folder = Open(L"C:\\" + path + L"\\here");
    std::unique_ptr<Folder> other = Open(L"C:\\" + path + L"\\other");
    ASSERT_TRUE(folder && other);

    Win32Error result = c.run(*folder, *other);
    // A nullopt row leaves the result to the host; only the snapshot is checked then.
    if (c.planted) {
      EXPECT_EQ(result, *c.planted) << c.what;
    }
    // Whatever the result, every inode outside (mode, owner, times, content and DOS xattr) must be
    // as before.
    EXPECT_EQ(Snapshot(outside_), before) << c.what;
  }
}

TEST_F(PosixFolderTest, AFolderSwappedForALinkStaysTheFolderThatWasOpened) {
  const std::map<std::string, std::string> before = Snapshot(outside_);
  int number = 0;
  for (const FolderCase& c : FolderCases()) {
    const std::string name = "case" + std::to_string(number++);
    const std::wstring path(name.begin(), name.end());
    const fs::path here = c_ / name / "here";
    fs::create_directories(c_ / name / "other");
    Put(name + "/here/file", "inside file");
    Put(name + "/here/src.txt", "inside src");
    Put(name + "/here/folder/inner.txt", "inside inner");
    // Both folders are opened before the swap, so they hold the real here and other.
    std::unique_ptr<Folder> folder = Open(L"C:\\" + path + L"\\here");
    std::unique_ptr<Folder> other = Open(L"C:\\" + path + L"\\other");
    ASSERT_TRUE(folder && other);
    // The outside folder holds the same names, so that a path resolved
    // afresh would find something to change there.
    fs::rename(here, c_ / name / "moved");
    fs::create_directory_symlink(outside_ / "dir", here);

    // Nothing is reopened: the run goes through the folder opened before the swap.
    Win32Error result = c.run(*folder, *other);
    if (c.swapped) {
      EXPECT_EQ(result, *c.swapped) << c.what;
    }
    EXPECT_EQ(Snapshot(outside_), before) << c.what;
  }
}

TEST_F(PosixFolderTest, SwappedFolderOperationsLandInTheFolderOpened) {
  Put("work/a.txt", "a");
  Put("work/sub/inner.txt", "i");
  std::unique_ptr<Folder> work = Open(L"C:\\work");
  fs::rename(c_ / "work", c_ / "moved");
  fs::create_directory_symlink(outside_ / "dir", c_ / "work");

  // outside/dir holds file, folder and src.txt, so this listing of a.txt and sub shows that the
  // folder read is moved.
  EXPECT_THAT(Listed(*work), ElementsAre(L"a.txt", L"sub"));
  ASSERT_EQ(work->CreateFolder(L"new", {}, nullptr), kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(c_ / "moved/new"));
  ASSERT_EQ(work->Move(L"a.txt", *work, L"b.txt", 0), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "moved/b.txt"), "a");
  FindData seen = Entry(*work, L"b.txt");
  std::unique_ptr<StagedCopy> staged;
  ASSERT_EQ(work->StageCopyFrom(*work, L"b.txt", seen, L"c.txt", nullptr,
                                nullptr, &staged),
            kErrorSuccess);
  ASSERT_EQ(staged->Commit(), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "moved/c.txt"), "a");
  std::unique_ptr<Folder> sub;
  ASSERT_EQ(work->OpenFolder(L"sub", &sub), kErrorSuccess);
  EXPECT_THAT(Listed(*sub), ElementsAre(L"inner.txt"));
  EXPECT_EQ(sub->DeleteFile(L"inner.txt"), kErrorSuccess);
  // sub was emptied through its own folder first, so RemoveFolder succeeds, and the entry is gone
  // from moved.
  EXPECT_EQ(work->RemoveFolder(L"sub"), kErrorSuccess);
  EXPECT_FALSE(fs::exists(c_ / "moved/sub"));
}

// The 260-character rule is the logic's, on the path a folder keeps: from
// an open folder, names reach as deep as the host allows.
TEST_F(PosixFolderTest, LengthRulesApplyToPathsNotToNames) {
  std::wstring deep = L"C:\\top";
  fs::create_directories(c_ / "top");
  std::unique_ptr<Folder> folder = Open(deep);
  // Six levels of 50 characters each: every level adds a backslash and a name, 51 characters.
  for (int i = 0; i < 6; ++i) {
    const std::wstring name(50, static_cast<wchar_t>(L'a' + i));
    std::unique_ptr<Folder> next;
    ASSERT_EQ(folder->CreateFolder(name, {.like = folder.get()}, &next),
              kErrorSuccess);
    deep += L"\\" + name;
    EXPECT_EQ(next->path(), deep);
    folder = std::move(next);
  }
  // 6 for C:\top plus 6 × 51 gives 312 characters, past the 260-character limit.
  ASSERT_GE(deep.size(), 260u);
  Put("short.txt", "payload");
  std::unique_ptr<Folder> top = Open(L"C:\\");
  std::unique_ptr<StagedCopy> staged;
  // Copying into the deepest folder works, because each step names only one component relative to
  // an open folder.
  ASSERT_EQ(folder->StageCopyFrom(*top, L"short.txt", Entry(*top, L"short.txt"),
                                  L"file.txt", nullptr, nullptr, &staged),
            kErrorSuccess);
  ASSERT_EQ(staged->Commit(), kErrorSuccess);
  EXPECT_EQ(Entry(*folder, L"file.txt").size, 7u);

  std::unique_ptr<Folder> again;
  EXPECT_EQ(files_->OpenFolder(deep, &again), kErrorFilenameExcedRange);
  ASSERT_EQ(files_->OpenFolder(L"\\\\?\\" + deep, &again), kErrorSuccess);
  EXPECT_THAT(Listed(*again), ElementsAre(L"file.txt"));
}

// Listings and staged copies keep what they need of their folder.
TEST_F(PosixFolderTest, ListingsAndCopiesOutliveTheirFolder) {
  Put("src/a.txt", "a");
  Put("src/b.txt", "b");
  fs::create_directories(c_ / "dst");
  std::unique_ptr<Folder> src = Open(L"C:\\src");
  std::unique_ptr<Folder> dst = Open(L"C:\\dst");
  FindData first;
  std::unique_ptr<FindHandle> listing;
  // The first entry listed is a.txt. It serves as the seen entry for the staged copy.
  ASSERT_EQ(src->List(&listing, &first), kErrorSuccess);
  std::unique_ptr<StagedCopy> staged;
  ASSERT_EQ(dst->StageCopyFrom(*src, L"a.txt", first, L"a.txt", nullptr,
                               nullptr, &staged),
            kErrorSuccess);
  // Both folders close before the listing goes on and the copy commits.
  src.reset();
  dst.reset();
  FindData next;
  ASSERT_EQ(listing->FindNext(&next), kErrorSuccess);
  EXPECT_EQ(next.name, L"b.txt");
  // One byte, the content "b".
  EXPECT_EQ(next.size, 1u);
  ASSERT_EQ(staged->Commit(), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "dst/a.txt"), "a");
}

TEST_F(PosixFolderTest, ListingAndEntriesDescribeWhatIsThere) {
  Put("dir/b.log", "bb");
  Put("dir/.dotted", "");
  fs::create_directories(c_ / "dir/sub");
  fs::create_directory_symlink(outside_ / "dir", c_ / "dir/dirlink");
  fs::create_symlink(outside_ / "secret.txt", c_ / "dir/filelink");
  ASSERT_EQ(mkfifo((c_ / "dir/pipe").c_str(), 0600), 0);
  // UTIME_OMIT leaves the access time alone; the write time becomes 1700000000 s plus 123456700
  // ns.
  timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456700}};
  ASSERT_EQ(utimensat(AT_FDCWD, (c_ / "dir/b.log").c_str(), times, 0), 0);

  std::unique_ptr<Folder> dir = Open(L"C:\\dir");
  std::map<std::wstring, uint32_t> found;
  FindData data;
  std::unique_ptr<FindHandle> handle;
  ASSERT_EQ(dir->List(&handle, &data), kErrorSuccess);
  do {
    found[data.name] = data.attributes;
  } while (handle->FindNext(&data) == kErrorSuccess);
  // Links are reparse points, and a link to a folder is also a directory. The pipe is system plus
  // device, and plain files, dotted or not, are normal.
  EXPECT_EQ(
      found,
      (std::map<std::wstring, uint32_t>{
          {L".dotted", kFileAttributeNormal},
          {L"b.log", kFileAttributeNormal},
          {L"dirlink", kFileAttributeReparsePoint | kFileAttributeDirectory},
          {L"filelink", kFileAttributeReparsePoint},
          {L"pipe", kFileAttributeSystem | kFileAttributeDevice},
          {L"sub", kFileAttributeDirectory},
      }));
  // A second listing starts again from the first entry.
  EXPECT_THAT(Listed(*dir), ElementsAre(L".dotted", L"b.log", L"dirlink",
                                        L"filelink", L"pipe", L"sub"));

  FindData by_folder = Entry(*dir, L"b.log");
  FindData by_path;
  ASSERT_EQ(files_->GetFileInfo(L"C:\\dir\\b.log", &by_path), kErrorSuccess);
  EXPECT_EQ(by_folder.size, 2u);
  // A FileTime counts 100 ns units from its epoch: 123456700 ns is 1234567 units, and each second
  // is 10000000 units.
  EXPECT_EQ(by_folder.last_write_time,
            kUnixEpochAsFileTime + 1700000000LL * 10000000 + 1234567);
  // The lookup through the folder and the one by path agree on time, volume serial and file index,
  // so either one identifies the same file.
  EXPECT_EQ(by_folder.last_write_time, by_path.last_write_time);
  EXPECT_EQ(by_folder.volume_serial, by_path.volume_serial);
  EXPECT_EQ(by_folder.file_index, by_path.file_index);
  FindData info;
  EXPECT_EQ(dir->EntryInfo(L"missing", &info), kErrorFileNotFound);

  fs::create_directories(c_ / "empty");
  std::unique_ptr<Folder> empty = Open(L"C:\\empty");
  // An empty folder has nothing to list. List gives FileNotFound and resets the handle left by the
  // earlier listing.
  EXPECT_EQ(empty->List(&handle, &data), kErrorFileNotFound);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(PosixFolderTest, AttributesAndTimesGoThroughTheFolder) {
  // The DOS bits are stored as a user extended attribute, which this test needs.
  if (!XattrsWork()) GTEST_SKIP() << "no user extended attributes here";
  Put("dir/f.txt", "f");
  fs::create_directories(c_ / "dir/sub");
  std::unique_ptr<Folder> dir = Open(L"C:\\dir");

  ASSERT_EQ(dir->SetAttributes(L"f.txt", kFileAttributeHidden |
                                             kFileAttributeArchive |
                                             kFileAttributeReadOnly),
            kErrorSuccess);
  EXPECT_EQ(Entry(*dir, L"f.txt").attributes, kFileAttributeHidden |
                                                  kFileAttributeArchive |
                                                  kFileAttributeReadOnly);
  uint32_t by_path = 0;
  ASSERT_EQ(files_->GetAttributes(L"C:\\dir\\f.txt", &by_path), kErrorSuccess);
  // The path lookup reads the same stored bits as the folder's lookup.
  EXPECT_EQ(by_path, Entry(*dir, L"f.txt").attributes);
  EXPECT_EQ(dir->DeleteFile(L"f.txt"), kErrorAccessDenied);  // read-only
  ASSERT_EQ(dir->SetAttributes(L"f.txt", kFileAttributeNormal), kErrorSuccess);
  EXPECT_EQ(Entry(*dir, L"f.txt").attributes, kFileAttributeNormal);

  ASSERT_EQ(dir->SetAttributes(L"sub", kFileAttributeSystem), kErrorSuccess);
  std::unique_ptr<Folder> sub;
  ASSERT_EQ(dir->OpenFolder(L"sub", &sub), kErrorSuccess);
  FindData info;
  ASSERT_EQ(sub->Info(&info), kErrorSuccess);
  // A folder keeps its Directory bit beside the stored System bit.
  EXPECT_EQ(info.attributes, kFileAttributeDirectory | kFileAttributeSystem);

  // 77 units of 100 ns: a time below the microsecond must round-trip.
  const FileTime time = kUnixEpochAsFileTime + 1650000000LL * 10000000 + 77;
  ASSERT_EQ(dir->SetLastWriteTime(L"f.txt", time), kErrorSuccess);
  EXPECT_EQ(Entry(*dir, L"f.txt").last_write_time, time);
  EXPECT_EQ(dir->SetLastWriteTime(L"missing", time), kErrorFileNotFound);

  // The cheap lookup gives kind, size and time, and leaves the stored DOS
  // bits out.
  ASSERT_EQ(dir->SetAttributes(L"f.txt", kFileAttributeHidden), kErrorSuccess);
  FindData cheap;
  ASSERT_EQ(dir->EntryTimeAndSize(L"f.txt", &cheap), kErrorSuccess);
  // Hidden is one of the bits kept in the xattr, which the cheap lookup leaves out, so the file
  // shows as normal.
  EXPECT_EQ(cheap.attributes, kFileAttributeNormal);
  EXPECT_EQ(cheap.size, 1u);
  EXPECT_EQ(cheap.last_write_time, time);
  ASSERT_EQ(dir->EntryTimeAndSize(L"sub", &cheap), kErrorSuccess);
  EXPECT_EQ(cheap.attributes, kFileAttributeDirectory);
  EXPECT_EQ(dir->EntryTimeAndSize(L"missing", &cheap), kErrorFileNotFound);

  // So does the cheap listing, entry by entry; what the inode tells
  // (kind, read-only, size, times, identity) it gives as the full one.
  Put("dir/plain", "pp");
  ASSERT_EQ(dir->SetAttributes(L"f.txt",
                               kFileAttributeHidden | kFileAttributeReadOnly),
            kErrorSuccess);
  std::vector<FindData> full;
  std::vector<FindData> without_bits;
  FindData data;
  std::unique_ptr<FindHandle> handle;
  ASSERT_EQ(dir->List(&handle, &data), kErrorSuccess);
  do {
    full.push_back(data);
  } while (handle->FindNext(&data) == kErrorSuccess);
  ASSERT_EQ(dir->ListTimesAndSizes(&handle, &data), kErrorSuccess);
  do {
    without_bits.push_back(data);
  } while (handle->FindNext(&data) == kErrorSuccess);
  // Three entries in the order f.txt, plain, sub.
  ASSERT_EQ(full.size(), 3u);
  ASSERT_EQ(without_bits.size(), full.size());
  // f.txt keeps ReadOnly, which its mode shows, but loses Hidden. plain is normal, and sub loses
  // the System bit set earlier.
  const uint32_t expected[] = {kFileAttributeReadOnly, kFileAttributeNormal,
                               kFileAttributeDirectory};
  for (size_t i = 0; i < full.size(); ++i) {
    const FindData& a = full[i];
    const FindData& b = without_bits[i];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.attributes, expected[i]) << b.name;
    // The cheap form equals the full one with every bit of kXattrAttributes cleared.
    EXPECT_EQ(b.attributes, a.attributes & ~kXattrAttributes) << b.name;
    EXPECT_EQ(b.size, a.size) << b.name;
    EXPECT_EQ(b.last_write_time, a.last_write_time) << b.name;
    EXPECT_EQ(b.creation_time, a.creation_time) << b.name;
    EXPECT_EQ(b.volume_serial, a.volume_serial) << b.name;
    EXPECT_EQ(b.file_index, a.file_index) << b.name;
  }
  EXPECT_EQ(full[0].attributes, kFileAttributeHidden | kFileAttributeReadOnly);
  EXPECT_EQ(full[2].attributes, kFileAttributeDirectory | kFileAttributeSystem);
}

TEST_F(PosixFolderTest, DeletesAndMovesKeepTheWindowsRules) {
  Put("dir/a.txt", "a");
  Put("dir/b.txt", "b");
  Put("dir/full/x", "x");
  fs::create_directories(c_ / "dir/empty");
  fs::create_directories(c_ / "to");
  std::unique_ptr<Folder> dir = Open(L"C:\\dir");
  std::unique_ptr<Folder> to = Open(L"C:\\to");

  EXPECT_EQ(dir->DeleteFile(L"missing"), kErrorFileNotFound);
  // DeleteFile refuses a folder, RemoveFolder refuses a file and a folder with content, and
  // CreateFolder refuses a name that a file holds.
  EXPECT_EQ(dir->DeleteFile(L"empty"), kErrorAccessDenied);
  EXPECT_EQ(dir->RemoveFolder(L"a.txt"), kErrorDirectory);
  EXPECT_EQ(dir->RemoveFolder(L"full"), kErrorDirNotEmpty);
  EXPECT_EQ(dir->RemoveFolder(L"empty"), kErrorSuccess);
  EXPECT_EQ(dir->CreateFolder(L"a.txt", {}, nullptr), kErrorAlreadyExists);

  EXPECT_EQ(dir->Move(L"a.txt", *dir, L"b.txt", 0), kErrorAlreadyExists);
  // With mode 0444, b.txt is read-only, and even kMoveReplaceExisting does not replace it. Neither
  // may a file replace a folder.
  ASSERT_EQ(chmod((c_ / "dir/b.txt").c_str(), 0444), 0);
  EXPECT_EQ(dir->Move(L"a.txt", *dir, L"b.txt", kMoveReplaceExisting),
            kErrorAccessDenied);
  EXPECT_EQ(dir->Move(L"a.txt", *dir, L"full", kMoveReplaceExisting),
            kErrorAccessDenied);
  EXPECT_EQ(dir->Move(L"missing", *to, L"x", 0), kErrorFileNotFound);
  // Within one volume a folder moves whole, content included, without kMoveCopyAllowed.
  ASSERT_EQ(dir->Move(L"a.txt", *to, L"a.txt", kMoveWriteThrough),
            kErrorSuccess);
  ASSERT_EQ(dir->Move(L"full", *to, L"full", 0), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "to/a.txt"), "a");
  EXPECT_EQ(Read(c_ / "to/full/x"), "x");
  EXPECT_EQ(Read(c_ / "dir/b.txt"), "b");
}

TEST_F(PosixFolderTest, MoveAcrossVolumesCopiesOnlyWhenAllowed) {
  // Mounting needs root; elsewhere the test skips.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::path other = root_ / "other-volume";
  fs::create_directories(other);
  // A 4 MB tmpfs is a separate file system, so a rename from C: to it cannot work.
  if (mount("tmpfs", other.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  }
  // The mounts file names the tmpfs as drive F:.
  std::ofstream(root_ / "mounts") << "F:\t" << other.string() << "\tfixed\n";
  Put("dir/a.txt", "across");
  fs::create_directories(c_ / "dir/sub");
  Win32Error plain, folder, copied;
  std::string content;
  bool source_gone = false;
  {
    std::unique_ptr<Folder> dir = Open(L"C:\\dir");
    std::unique_ptr<Folder> drive = Open(L"F:\\");
    // Without kMoveCopyAllowed a move across volumes is NotSameDevice. A folder is refused even
    // with the flag, while a file is copied and its source deleted.
    plain = dir->Move(L"a.txt", *drive, L"a.txt", 0);
    folder = dir->Move(L"sub", *drive, L"sub", kMoveCopyAllowed);
    copied = dir->Move(L"a.txt", *drive, L"a.txt",
                       kMoveCopyAllowed | kMoveWriteThrough);
    content = Read(other / "a.txt");
    source_gone = !fs::exists(c_ / "dir/a.txt");
  }
  // MNT_DETACH lets the unmount go through even if something on it is still open.
  umount2(other.c_str(), MNT_DETACH);
  EXPECT_EQ(plain, kErrorNotSameDevice);
  EXPECT_EQ(folder, kErrorNotSameDevice);
  EXPECT_EQ(copied, kErrorSuccess);
  EXPECT_EQ(content, "across");
  EXPECT_TRUE(source_gone);
}

TEST_F(PosixFolderTest, ANewFolderTakesTheModelsModeAndOwner) {
  const bool root = geteuid() == 0;
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
  };
  // The modes include setgid (02770) and sticky (01777), bits above 0777 that must carry over too.
  // Owners are set and checked only as root, since chown needs it.
  const Case cases[] = {
      {0700, 1234, 5678}, {0750, 1234, 5678}, {0755, 0, 0},
      {02770, 4321, 100}, {01777, 0, 0},
  };
  fs::create_directories(c_ / "made");
  std::unique_ptr<Folder> made = Open(L"C:\\made");
  for (const Case& c : cases) {
    // "model" plus the mode in decimal: 0700 gives model448.
    const std::string name = "model" + std::to_string(c.mode);
    const std::wstring wide(name.begin(), name.end());
    const fs::path model = c_ / name;
    fs::create_directories(model);
    ASSERT_EQ(chmod(model.c_str(), c.mode), 0);
    if (root) {
      ASSERT_EQ(chown(model.c_str(), c.uid, c.gid), 0);
    }
    std::unique_ptr<Folder> like = Open(L"C:\\" + wide);

    std::unique_ptr<Folder> created;
    ASSERT_EQ(made->CreateFolder(wide, {.like = like.get()}, &created),
              kErrorSuccess);
    struct stat st {};
    ASSERT_EQ(lstat((c_ / "made" / name).c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setgid, setuid and sticky bits and drops the file
    // type.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << name;
    if (root) {
      EXPECT_EQ(st.st_uid, c.uid) << name;
      EXPECT_EQ(st.st_gid, c.gid) << name;
    }
    // The folder handed back is the one made.
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->path(), L"C:\\made\\" + wide);
    ASSERT_EQ(created->CreateFolder(L"inner", {}, nullptr), kErrorSuccess);
    EXPECT_TRUE(fs::is_directory(c_ / "made" / name / "inner"));
    // Making the same name again fails, even with a model.
    EXPECT_EQ(made->CreateFolder(wide, {.like = like.get()}, nullptr),
              kErrorAlreadyExists);
  }

  // Without a model, as the host makes folders.
  const mode_t mask = umask(0);
  // umask can only be read by setting it, so the old mask goes back at once. With a mask of 022, a
  // folder made without a model gets 0777 & ~022 = 0755.
  umask(mask);
  ASSERT_EQ(made->CreateFolder(L"plain", {}, nullptr), kErrorSuccess);
  struct stat st {};
  ASSERT_EQ(lstat((c_ / "made/plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u & ~mask);
}

TEST_F(PosixFolderTest, StagedCopyKeepsContentTimeModeOwnerAndAttributes) {
  const bool xattrs = XattrsWork();
  // Three chunks plus 4321 bytes, so the copy ends on a partial chunk; the empty case copies no
  // bytes at all.
  const std::string big(3 * kCopyChunkBytes + 4321, 'b');
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {{"empty", ""}, {"small", "small file"}, {"big", big}};
  fs::create_directories(c_ / "dst");
  std::unique_ptr<Folder> src;
  std::unique_ptr<Folder> dst = Open(L"C:\\dst");
  for (const Case& c : cases) {
    fs::path source = Put(std::string("src/") + c.name, c.content);
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(source.c_str(), 1234, 5678), 0);
    }
    timespec times[2] = {{1600000000, 0}, {1650000000, 987654300}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    // Each target already exists, so Commit replaces an old version.
    Put(std::string("dst/") + c.name, "old version");
    // src is opened only after the first Put has made its folder.
    if (!src) src = Open(L"C:\\src");
    const std::wstring name(c.name, c.name + strlen(c.name));
    if (xattrs) {
      ASSERT_EQ(src->SetAttributes(name, kFileAttributeArchive), kErrorSuccess);
    }
    FindData seen = Entry(*src, name);

    std::vector<std::pair<uint64_t, uint64_t>> reports;
    std::unique_ptr<StagedCopy> staged;
    ASSERT_EQ(dst->StageCopyFrom(
                  *src, name, seen, name,
                  [&](uint64_t total, uint64_t done) {
                    reports.emplace_back(total, done);
                    return CopyProgressAnswer::kContinue;
                  },
                  nullptr, &staged),
              kErrorSuccess)
        << c.name;
    // Staging leaves the name as it was: the old version stays until Commit.
    EXPECT_EQ(Read(c_ / "dst" / c.name), "old version") << c.name;
    ASSERT_EQ(staged->Commit(), kErrorSuccess) << c.name;
    // A staged copy commits only once. A second Commit gives InvalidFunction.
    EXPECT_EQ(staged->Commit(), kErrorInvalidFunction) << c.name;

    EXPECT_EQ(Read(c_ / "dst" / c.name), c.content) << c.name;
    ASSERT_FALSE(reports.empty());
    // The first report is (total, 0), e.g. (0, 0) for the empty file, and the last one has done
    // equal to the size.
    EXPECT_EQ(reports.front(),
              std::make_pair(uint64_t{c.content.size()}, uint64_t{0}));
    EXPECT_EQ(reports.back().second, c.content.size()) << c.name;
    FindData copy = Entry(*dst, name);
    EXPECT_EQ(copy.last_write_time, seen.last_write_time) << c.name;
    // The DOS bits (Archive, where xattrs work) come over with the content.
    EXPECT_EQ(copy.attributes, seen.attributes) << c.name;
    struct stat st {};
    ASSERT_EQ(lstat((c_ / "dst" / c.name).c_str(), &st), 0);
    // The source's mode 0640 carries over; its owner 1234:5678 does too when run as root.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
    if (geteuid() == 0) {
      EXPECT_EQ(st.st_uid, 1234u) << c.name;
      EXPECT_EQ(st.st_gid, 5678u) << c.name;
    }
  }
  EXPECT_THAT(Listed(*dst), ElementsAre(L"big", L"empty", L"small"));
}

TEST_F(PosixFolderTest, ACopyForItsPlaceTakesTheOwnerAndModeFoundThere) {
  const bool root = geteuid() == 0;
  fs::create_directories(c_ / "home");
  // The folder is 0750, and as root it belongs to 2000:3000, the owner a new file there takes.
  ASSERT_EQ(chmod((c_ / "home").c_str(), 0750), 0);
  if (root) {
    ASSERT_EQ(chown((c_ / "home").c_str(), 2000, 3000), 0);
  }
  struct Case {
    const char* name;
    mode_t source_mode;
    std::optional<mode_t> target_mode;  // none: nothing to replace
    mode_t mode;                        // of the copy
    uid_t uid;
    gid_t gid;
  };
  const Case cases[] = {
      // A new version keeps the owner and mode of the one it replaces.
      {"replaced", 0644, 0600, 0600, 4000, 5000},
      // A new file belongs to the folder's owner and has the source's mode.
      {"new", 0640, std::nullopt, 0640, 2000, 3000},
      // A read-only source stays read-only.
      {"readonly-source", 0444, 0660, 0440, 4000, 5000},
      {"readonly-new", 0444, std::nullopt, 0444, 2000, 3000},
  };
  std::unique_ptr<Folder> src;
  std::unique_ptr<Folder> home;
  for (const Case& c : cases) {
    fs::path source = Put(std::string("src/") + c.name, "new content");
    ASSERT_EQ(chmod(source.c_str(), c.source_mode), 0);
    if (root) {
      ASSERT_EQ(chown(source.c_str(), 1234, 5678), 0);
    }
    if (c.target_mode) {
      fs::path target = Put(std::string("home/") + c.name, "old");
      ASSERT_EQ(chmod(target.c_str(), *c.target_mode), 0);
      if (root) {
        ASSERT_EQ(chown(target.c_str(), 4000, 5000), 0);
      }
    }
    if (!src) src = Open(L"C:\\src");
    if (!home) home = Open(L"C:\\home");
    const std::wstring name(c.name, c.name + strlen(c.name));
    std::unique_ptr<StagedCopy> staged;
    // kPlace takes owner and mode from the place: a replaced file's owner and mode, or for a new
    // file the folder's owner and the source's mode. Write bits are dropped when the source is
    // read-only, e.g. readonly-source gets 0660 & ~0222 = 0440.
    ASSERT_EQ(home->StageCopyFrom(*src, name, Entry(*src, name), name,
                                  StageOptions{.access = CopyAccess::kPlace},
                                  nullptr, nullptr, &staged),
              kErrorSuccess)
        << c.name;
    ASSERT_EQ(staged->Commit(), kErrorSuccess) << c.name;
    struct stat st {};
    ASSERT_EQ(lstat((c_ / "home" / c.name).c_str(), &st), 0);
    EXPECT_EQ(Read(c_ / "home" / c.name), "new content") << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    if (root) {
      EXPECT_EQ(st.st_uid, c.uid) << c.name;
      EXPECT_EQ(st.st_gid, c.gid) << c.name;
    }
  }
}

TEST_F(PosixFolderTest, CommitRefusesWhatWindowsRefusesAndAbandonedCopiesGo) {
  Put("src/a.txt", "new");
  Put("dst/readonly.txt", "keep");
  ASSERT_EQ(chmod((c_ / "dst/readonly.txt").c_str(), 0444), 0);
  fs::create_directories(c_ / "dst/folder");
  std::unique_ptr<Folder> src = Open(L"C:\\src");
  std::unique_ptr<Folder> dst = Open(L"C:\\dst");
  FindData seen = Entry(*src, L"a.txt");

  // Staging succeeds for both targets; only Commit meets the read-only file and the folder, and it
  // refuses both.
  for (const wchar_t* target : {L"readonly.txt", L"folder"}) {
    std::unique_ptr<StagedCopy> staged;
    ASSERT_EQ(dst->StageCopyFrom(*src, L"a.txt", seen, target, nullptr, nullptr,
                                 &staged),
              kErrorSuccess);
    EXPECT_EQ(staged->Commit(), kErrorAccessDenied);
  }
  // The refused commits left the read-only file's content and the folder's emptiness as they were.
  EXPECT_EQ(Read(c_ / "dst/readonly.txt"), "keep");
  EXPECT_TRUE(fs::is_empty(c_ / "dst/folder"));

  // A cancelled or abandoned copy leaves nothing behind.
  CopyCancelFlag cancel{1};
  std::unique_ptr<StagedCopy> staged;
  EXPECT_EQ(dst->StageCopyFrom(*src, L"a.txt", seen, L"new.txt", nullptr,
                               &cancel, &staged),
            kErrorRequestAborted);
  ASSERT_EQ(dst->StageCopyFrom(*src, L"a.txt", seen, L"new.txt", nullptr,
                               nullptr, &staged),
            kErrorSuccess);
  // Dropping an uncommitted copy removes what it staged: the listing shows only the two entries
  // made above.
  staged.reset();
  EXPECT_THAT(Listed(*dst), ElementsAre(L"folder", L"readonly.txt"));
}

TEST_F(PosixFolderTest, FirstCopyIntoAFolderClearsLeftoversOfDeadCopies) {
  Put("src/a.txt", "a");
  // An entry standing for a dead copy's leftover, which the first staging into dst removes.
  Put("dst/.korvex-tmp-deadbeef0000", "partial");
  std::unique_ptr<Folder> src = Open(L"C:\\src");
  std::unique_ptr<Folder> dst = Open(L"C:\\dst");
  std::unique_ptr<StagedCopy> staged;
  ASSERT_EQ(dst->StageCopyFrom(*src, L"a.txt", Entry(*src, L"a.txt"), L"a.txt",
                               nullptr, nullptr, &staged),
            kErrorSuccess);
  ASSERT_EQ(staged->Commit(), kErrorSuccess);
  EXPECT_THAT(Listed(*dst), ElementsAre(L"a.txt"));
}

TEST_F(PosixFolderTest, CopyTakesOnlyTheFileTheWalkSaw) {
  struct Case {
    const char* what;
    // Gets the source entry's host path and the outside folder, and changes that entry between the
    // walk and the copy.
    std::function<void(const fs::path& entry, const fs::path& outside)> replace;
    Win32Error expected;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&, const fs::path&) {}, kErrorSuccess},
      {"another file",
       [](const fs::path& entry, const fs::path&) {
         // The old file stays, so that the new one cannot reuse its inode.
         fs::rename(entry, entry.string() + ".old");
         std::ofstream(entry) << "the user's data";
       },
       kErrorAccessDenied},
      {"a link",
       [](const fs::path& entry, const fs::path& outside) {
         fs::remove(entry);
         fs::create_symlink(outside / "secret.txt", entry);
       },
       kErrorAccessDenied},
      {"a hard link",
       [](const fs::path& entry, const fs::path& outside) {
         fs::remove(entry);
         // The hard link is the outside file's own inode, not the one seen.
         fs::create_hard_link(outside / "secret.txt", entry);
       },
       kErrorAccessDenied},
      {"a pipe",
       [](const fs::path& entry, const fs::path&) {
         fs::remove(entry);
         // This ASSERT ends only the lambda; the copy attempt below still runs.
         ASSERT_EQ(mkfifo(entry.c_str(), 0666), 0);
       },
       kErrorAccessDenied},
      {"a folder",
       [](const fs::path& entry, const fs::path&) {
         fs::remove(entry);
         fs::create_directories(entry);
       },
       kErrorAccessDenied},
      {"nothing",
       [](const fs::path& entry, const fs::path&) { fs::remove(entry); },
       kErrorFileNotFound},
  };
  fs::create_directories(c_ / "dst");
  std::unique_ptr<Folder> dst = Open(L"C:\\dst");
  int number = 0;
  for (const Case& c : cases) {
    const std::string name = "data" + std::to_string(number++);
    const std::wstring wide(name.begin(), name.end());
    // Each case uses a fresh name. The entry is looked up before replace runs, so seen always
    // describes the original file.
    fs::path entry = Put("src/" + name, "the user's data");
    std::unique_ptr<Folder> src = Open(L"C:\\src");
    FindData seen = Entry(*src, wide);
    c.replace(entry, outside_);
    std::unique_ptr<StagedCopy> staged;
    // Staging compares the entry found now with seen. Another inode, another kind or a link is
    // refused, and a vanished name is FileNotFound.
    EXPECT_EQ(
        dst->StageCopyFrom(*src, wide, seen, wide, nullptr, nullptr, &staged),
        c.expected)
        << c.what;
    // Only a staging that succeeded leaves something to commit.
    if (staged) {
      ASSERT_EQ(staged->Commit(), kErrorSuccess);
    }
    if (c.expected == kErrorSuccess) {
      EXPECT_EQ(Read(c_ / "dst" / name), "the user's data");
    } else {
      // A refused copy leaves nothing at the target name.
      EXPECT_FALSE(fs::exists(c_ / "dst" / name)) << c.what;
    }
  }
}

TEST_F(PosixFolderTest, CopyOfAPipeDoesNotBlock) {
  fs::create_directories(c_ / "src");
  fs::create_directories(c_ / "dst");
  const fs::path pipe = c_ / "src/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  std::unique_ptr<Folder> src = Open(L"C:\\src");
  std::unique_ptr<Folder> dst = Open(L"C:\\dst");
  FindData seen = Entry(*src, L"pipe");
  // The future from std::async waits for its task when destroyed, so a copy stuck opening the pipe
  // would hang the test rather than fail it.
  std::future<Win32Error> copy = std::async(std::launch::async, [&] {
    std::unique_ptr<StagedCopy> staged;
    return dst->StageCopyFrom(*src, L"pipe", seen, L"pipe", nullptr, nullptr,
                              &staged);
  });
  // Ten seconds stands for never here; a copy that does not block on the pipe answers long before.
  if (copy.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the blocked open go so that the test can end.
    int writer = open(pipe.c_str(), O_WRONLY);
    if (writer >= 0) close(writer);
    FAIL() << "the copy blocked on the pipe";
  }
  // A pipe is no file to copy: it is refused, and nothing is staged in dst.
  EXPECT_EQ(copy.get(), kErrorAccessDenied);
  EXPECT_THAT(Listed(*dst), ElementsAre());
}

// A user swaps the file being backed up between itself and links to a
// root-only file while the copies run: no copy ever holds that file.
TEST_F(PosixFolderTest, CopyNeverTakesAFileSwappedInWhileItRuns) {
  const std::string data = "the user's own data";
  const fs::path src = c_ / "src";
  Put("src/data.bin", data);
  fs::create_hard_link(src / "data.bin", src / ".keep");  // keeps the inode
  fs::create_directories(c_ / "dst");
  std::unique_ptr<Folder> source = Open(L"C:\\src");
  std::unique_ptr<Folder> target = Open(L"C:\\dst");
  const FindData seen = Entry(*source, L"data.bin");

  std::atomic<bool> stop{false};
  // Each round puts something new at data.bin by rename: in turn a new hard link to the kept
  // inode, a link to the outside file, or a hard link to it. rename replaces the name in one step,
  // so data.bin never goes missing.
  std::thread swapper([&] {
    const fs::path next = src / ".next";
    for (int round = 0; !stop.load(); ++round) {
      // Errors go into an error_code, so a failed step neither throws nor stops the thread.
      std::error_code ignored;
      fs::remove(next, ignored);
      switch (round % 3) {
        case 0:
          fs::create_hard_link(src / ".keep", next, ignored);
          break;
        case 1:
          fs::create_symlink(outside_ / "secret.txt", next, ignored);
          break;
        default:
          fs::create_hard_link(outside_ / "secret.txt", next, ignored);
          break;
      }
      fs::rename(next, src / "data.bin", ignored);
    }
  });
  // At least 400 rounds, and on until one copy went through: a busy
  // machine may hold the swapper on an outside file for a whole burst.
  int copied = 0;
  // If the first copy goes through at round 1000, the check at round 1001 fails both ways and the
  // loop ends. If none succeeds by round 400000, the EXPECT at the end fails.
  for (int round = 0; round < 400 || (copied == 0 && round < 400'000);
       ++round) {
    std::unique_ptr<StagedCopy> staged;
    Win32Error error = target->StageCopyFrom(
        *source, L"data.bin", seen, L"copy.bin", nullptr, nullptr, &staged);
    if (error == kErrorSuccess) {
      ASSERT_EQ(staged->Commit(), kErrorSuccess);
      // A copy that succeeds must hold the user's data, never the outside file's content.
      ASSERT_EQ(Read(c_ / "dst/copy.bin"), data) << "round " << round;
      ++copied;
    } else {
      // Every other answer must be AccessDenied. Since the name never goes missing, FileNotFound
      // would be wrong here too.
      ASSERT_EQ(error, kErrorAccessDenied) << "round " << round;
    }
  }
  // stop ends the swapper's loop, and join waits for its last rename before the test ends.
  stop = true;
  swapper.join();
  EXPECT_GT(copied, 0);
}

}  // namespace
}  // namespace korvex::posix
