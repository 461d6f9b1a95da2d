/*
 * Tests the host-backed Windows-style file system through the fixture's `files_`, whose drive C:
 * lies at the host folder `c_`, while `root_` holds the mounts file that several tests rewrite.
 * Each test lays out host files with std::filesystem or raw POSIX calls, drives the Windows-style
 * interface, and then checks both the Win32 error codes and the host state left behind. `Put`,
 * `Read`, `Names` and `XattrsWork` come from the fixture. `RealPlacesTest` adds a mounted volume
 * and links that point into it and out to /etc, for the path-locating and place-comparing calls.
 */
#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/dos_attributes.h"
#include "platform/posix/file_system_test_fixture.h"
#include "platform/posix/file_time.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

using PosixFileSystemTest = FileSystemTest;

// Listing returns names in name order, with "." and ".." first. Both "*" and "*.*" match "noext",
// so a pattern with a dot also matches a name without one. A forward slash works as a separator,
// and a pattern that is a plain name finds just that entry.
TEST_F(PosixFileSystemTest, FindListsMatchesInNameOrderWithDots) {
  Put("dir/b.log", "bb");
  Put("dir/a.txt", "a");
  Put("dir/noext", "");
  fs::create_directories(c_ / "dir/sub");

  EXPECT_THAT(Names(L"C:\\dir\\*"),
              ElementsAre(L".", L"..", L"a.txt", L"b.log", L"noext", L"sub"));
  EXPECT_THAT(Names(L"C:\\dir\\*.*"),
              ElementsAre(L".", L"..", L"a.txt", L"b.log", L"noext", L"sub"));
  EXPECT_THAT(Names(L"C:/dir/*.txt"), ElementsAre(L"a.txt"));
  EXPECT_THAT(Names(L"C:\\dir\\?.t*"), ElementsAre(L"a.txt"));
  EXPECT_THAT(Names(L"C:\\dir\\b.*"), ElementsAre(L"b.log"));
  EXPECT_THAT(Names(L"C:\\dir\\b.log"), ElementsAre(L"b.log"));
  // A volume root has no "." and "..".
  EXPECT_THAT(Names(L"C:\\*"), ElementsAre(L"dir"));

  // A missing entry in an existing folder gives file-not-found, while a missing folder on the way,
  // or an unmapped letter such as Q:, gives path-not-found.
  Win32Error error;
  Names(L"C:\\dir\\*.none", &error);
  EXPECT_EQ(error, kErrorFileNotFound);
  Names(L"C:\\dir\\missing.txt", &error);
  EXPECT_EQ(error, kErrorFileNotFound);
  Names(L"C:\\nodir\\*", &error);
  EXPECT_EQ(error, kErrorPathNotFound);
  Names(L"C:\\nodir\\file.txt", &error);
  EXPECT_EQ(error, kErrorPathNotFound);
  Names(L"Q:\\*", &error);
  EXPECT_EQ(error, kErrorPathNotFound);
}

TEST_F(PosixFileSystemTest, FindDataDescribesEachEntry) {
  // At 70000 bytes the file is larger than 65535, so its size does not fit in 16 bits.
  fs::path file = Put("dir/data.bin", std::string(70000, 'x'));
  fs::create_directories(c_ / "dir/folder");
  // The first entry, with UTIME_OMIT, leaves the access time as it is; the second sets the
  // modification time to whole seconds plus 123456700 ns.
  timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456700}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  FindData data;
  std::unique_ptr<FindHandle> handle;
  ASSERT_EQ(files_->FindFirst(L"C:\\dir\\data.bin", &data, &handle),
            kErrorSuccess);
  EXPECT_EQ(data.name, L"data.bin");
  EXPECT_EQ(data.size, 70000u);
  EXPECT_EQ(data.attributes & kFileAttributeDirectory, 0u);
  // 123456700 ns is 1234567 units of 100 ns, so the expected value is the epoch offset plus
  // 1700000000 seconds times 10^7, plus 1234567. Any finer nanoseconds would be truncated.
  EXPECT_EQ(data.last_write_time,
            kUnixEpochAsFileTime + 1700000000LL * 10000000 + 1234567);
  // The search named one exact file, so the handle holds nothing more.
  EXPECT_EQ(handle->FindNext(&data), kErrorNoMoreFiles);

  // A folder match reports the directory bit and a size of 0, whatever its host entry size is.
  ASSERT_EQ(files_->FindFirst(L"C:\\dir\\fold*", &data, &handle),
            kErrorSuccess);
  EXPECT_EQ(data.name, L"folder");
  EXPECT_NE(data.attributes & kFileAttributeDirectory, 0u);
  EXPECT_EQ(data.size, 0u);
}

TEST_F(PosixFileSystemTest, LinksAreReportedAsReparsePointsNotFollowed) {
  fs::create_directories(c_ / "outside/secret");
  Put("outside/file.txt", "x");
  fs::create_directories(c_ / "tree");
  // dirlink points at a folder, filelink at a file, and broken at a name that does not exist, so
  // all three link kinds are covered.
  fs::create_directory_symlink(c_ / "outside", c_ / "tree/dirlink");
  fs::create_symlink(c_ / "outside/file.txt", c_ / "tree/filelink");
  fs::create_symlink(c_ / "gone", c_ / "tree/broken");

  std::map<std::wstring, uint32_t> found;
  FindData data;
  std::unique_ptr<FindHandle> handle;
  ASSERT_EQ(files_->FindFirst(L"C:\\tree\\*", &data, &handle), kErrorSuccess);
  // do/while because FindFirst has already filled `data` with the first entry, and each FindNext
  // overwrites it until it stops succeeding.
  do {
    found[data.name] = data.attributes;
  } while (handle->FindNext(&data) == kErrorSuccess);
  EXPECT_EQ(found[L"dirlink"],
            kFileAttributeReparsePoint | kFileAttributeDirectory);
  EXPECT_EQ(found[L"filelink"], kFileAttributeReparsePoint);
  // A dangling link still gets listed, but with the reparse bit alone, since there is no target to
  // say whether it is a folder.
  EXPECT_EQ(found[L"broken"], kFileAttributeReparsePoint);

  // Removing the folder link removes the link only.
  EXPECT_EQ(files_->DeleteFile(L"C:\\tree\\dirlink"), kErrorAccessDenied);
  EXPECT_EQ(files_->RemoveDirectory(L"C:\\tree\\dirlink"), kErrorSuccess);
  // symlink_status inspects the link itself, so this checks that the link entry is gone, while the
  // next line checks that the target folder survived.
  EXPECT_FALSE(fs::exists(fs::symlink_status(c_ / "tree/dirlink")));
  EXPECT_TRUE(fs::exists(c_ / "outside/secret"));
  EXPECT_EQ(files_->DeleteFile(L"C:\\tree\\filelink"), kErrorSuccess);
  EXPECT_TRUE(fs::exists(c_ / "outside/file.txt"));
}

TEST_F(PosixFileSystemTest, HostNamesWindowsCannotHoldAreFoundAndUsable) {
  // The host allows a backslash and a colon inside a name, the bytes 0xFF 0xFE are not valid
  // UTF-8, and the last name is a valid four-byte UTF-8 sequence.
  Put("odd/a\\b:c", "1");
  Put("odd/\xFF\xFE", "2");
  Put("odd/\xF0\x9F\x98\x80", "3");
  // Backslash (0x5C) and colon (0x3A) show up as 0xF000 plus their code, each invalid byte shows
  // up as 0xDC00 plus the byte, and valid UTF-8 decodes to its one code point in a wchar_t.
  EXPECT_THAT(Names(L"C:\\odd\\*"),
              ElementsAre(L".", L"..", L"a\uF05Cb\uF03Ac", L"\xDCFF\xDCFE",
                          L"\U0001F600"));
  for (const wchar_t* name :
       {L"a\uF05Cb\uF03Ac", L"\xDCFF\xDCFE", L"\U0001F600"}) {
    std::wstring path = std::wstring(L"C:\\odd\\") + name;
    // Copying through the listed wide names must map each one back to the exact original host
    // bytes; the reads below confirm this through the host names.
    EXPECT_EQ(files_->CopyFile(path, path + L".copy", {}, nullptr, nullptr),
              kErrorSuccess);
  }
  EXPECT_EQ(Read(c_ / "odd/a\\b:c.copy"), "1");
  EXPECT_EQ(Read(c_ / "odd/\xFF\xFE.copy"), "2");
  EXPECT_EQ(Read(c_ / "odd/\xF0\x9F\x98\x80.copy"), "3");
}

TEST_F(PosixFileSystemTest, ReadOnlyComesFromTheWriteBits) {
  fs::path file = Put("ro.txt", "x");
  uint32_t attributes = 0;
  ASSERT_EQ(files_->GetAttributes(L"C:\\ro.txt", &attributes), kErrorSuccess);
  // A plain writable file reports the normal attribute, not 0.
  EXPECT_EQ(attributes, kFileAttributeNormal);

  ASSERT_EQ(files_->SetAttributes(L"C:\\ro.txt", kFileAttributeReadOnly),
            kErrorSuccess);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Setting read-only clears all three write bits (mask 0222), not just the owner's.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(files_->GetAttributes(L"C:\\ro.txt", &attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kFileAttributeReadOnly);

  ASSERT_EQ(files_->SetAttributes(L"C:\\ro.txt", kFileAttributeNormal),
            kErrorSuccess);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Clearing read-only restores at least the owner's write bit.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);

  EXPECT_EQ(files_->GetAttributes(L"C:\\missing", &attributes),
            kErrorFileNotFound);
  // On failure the output is overwritten with kInvalidFileAttributes, not left at its earlier
  // value.
  EXPECT_EQ(attributes, kInvalidFileAttributes);
}

TEST_F(PosixFileSystemTest, ALeadingDotIsAnOrdinaryName) {
  // On the host a leading dot marks a hidden name, but here neither the file nor the folder gets
  // the hidden bit.
  Put(".profile", "x");
  fs::create_directories(c_ / ".cache");
  uint32_t attributes = 0;
  ASSERT_EQ(files_->GetAttributes(L"C:\\.profile", &attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kFileAttributeNormal);
  ASSERT_EQ(files_->GetAttributes(L"C:\\.cache", &attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kFileAttributeDirectory);
  FindData data;
  std::unique_ptr<FindHandle> search;
  ASSERT_EQ(files_->FindFirst(L"C:\\.profile", &data, &search), kErrorSuccess);
  EXPECT_EQ(data.attributes, kFileAttributeNormal);
}

TEST_F(PosixFileSystemTest, DosAttributesLiveInTheExtendedAttribute) {
  // Skipped where the host file system refuses user extended attributes, because every bit except
  // read-only is stored there.
  if (!XattrsWork()) GTEST_SKIP() << "no user extended attributes here";
  fs::path file = Put("attr.txt", "x");
  const uint32_t kSet = kFileAttributeHidden | kFileAttributeSystem |
                        kFileAttributeArchive | kFileAttributeOffline |
                        kFileAttributeTemporary;
  ASSERT_EQ(
      files_->SetAttributes(L"C:\\attr.txt", kSet | kFileAttributeReadOnly),
      kErrorSuccess);
  uint32_t attributes = 0;
  ASSERT_EQ(files_->GetAttributes(L"C:\\attr.txt", &attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kSet | kFileAttributeReadOnly);
  char value[64] = {};
  ssize_t length =
      getxattr(file.c_str(), kDosAttribXattr, value, sizeof value - 1);
  ASSERT_GT(length, 0);
  // With the standard Windows values, hidden, system, archive, offline and temporary add up to
  // 0x1126. The read-only bit is missing from the stored text because it is kept in the mode's
  // write bits.
  EXPECT_EQ(std::string(value, length), "0x1126");  // Samba's text form

  // Clearing every bit removes the attribute again.
  ASSERT_EQ(files_->SetAttributes(L"C:\\attr.txt", kFileAttributeNormal),
            kErrorSuccess);
  ASSERT_EQ(files_->GetAttributes(L"C:\\attr.txt", &attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kFileAttributeNormal);
  // A negative result means the attribute no longer exists, so setting the normal attribute
  // removes it rather than storing zero.
  EXPECT_LT(getxattr(file.c_str(), kDosAttribXattr, value, sizeof value), 0);

  // Encrypted (written by Samba, say) is kept but cannot be set.
  std::string binary("\0\4\0\4\0\0\0\1\0\0\0\0\x40\0\0", 15);
  // Writes the binary form directly, bypassing the file system, to check that a value the file
  // system did not write itself is still read.
  ASSERT_EQ(
      setxattr(file.c_str(), kDosAttribXattr, binary.data(), binary.size(), 0),
      0);
  ASSERT_EQ(files_->GetAttributes(L"C:\\attr.txt", &attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kFileAttributeEncrypted);
  ASSERT_EQ(files_->SetAttributes(L"C:\\attr.txt", kFileAttributeHidden),
            kErrorSuccess);
  ASSERT_EQ(files_->GetAttributes(L"C:\\attr.txt", &attributes), kErrorSuccess);
  // The encrypted bit survives a SetAttributes that does not ask for it, because it can be neither
  // set nor cleared through this call.
  EXPECT_EQ(attributes, kFileAttributeEncrypted | kFileAttributeHidden);
}

TEST_F(PosixFileSystemTest, SetAttributesRefusesLinks) {
  Put("target.txt", "x");
  fs::create_symlink(c_ / "target.txt", c_ / "link");
  // The call is refused outright rather than followed, so the link target keeps its owner write
  // bit.
  EXPECT_EQ(files_->SetAttributes(L"C:\\link", kFileAttributeReadOnly),
            kErrorNotSupported);
  struct stat st {};
  ASSERT_EQ(stat((c_ / "target.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(PosixFileSystemTest, LastWriteTimeRoundTripsIn100NsUnits) {
  Put("t.txt", "x");
  // The first value has a sub-second part of 1234567 units. The second lies one 365-day span
  // before the Unix epoch, plus one unit, so the host time is negative and not a whole second. The
  // third is taken as given. Each must come back unchanged.
  for (FileTime time : std::vector<FileTime>{
           kUnixEpochAsFileTime + 13384567891234567,
           kUnixEpochAsFileTime - 10000000LL * 86400 * 365 + 1,
           125911584000000000}) {
    ASSERT_EQ(files_->SetLastWriteTime(L"C:\\t.txt", time), kErrorSuccess);
    FindData info;
    ASSERT_EQ(files_->GetFileInfo(L"C:\\t.txt", &info), kErrorSuccess);
    EXPECT_EQ(info.last_write_time, time);
  }
  // A missing parent folder gives path-not-found, even with a time of 0.
  EXPECT_EQ(files_->SetLastWriteTime(L"C:\\nope\\t.txt", 0),
            kErrorPathNotFound);
}

TEST_F(PosixFileSystemTest, CompressionFollowsTheInodeFlag) {
  Put("c.txt", "x");
  // Compression maps to an inode flag that only some host file systems keep; invalid-function
  // means this one does not, and the test is skipped.
  Win32Error error = files_->SetCompression(L"C:\\c.txt", true);
  if (error == kErrorInvalidFunction) {
    GTEST_SKIP() << "this file system keeps no compression flag";
  }
  ASSERT_EQ(error, kErrorSuccess);
  uint32_t attributes = 0;
  ASSERT_EQ(files_->GetAttributes(L"C:\\c.txt", &attributes), kErrorSuccess);
  EXPECT_NE(attributes & kFileAttributeCompressed, 0u);
  // Setting the flag does not change how the name is matched or listed.
  EXPECT_THAT(Names(L"C:\\c.*"), ElementsAre(L"c.txt"));
  FindData data;
  std::unique_ptr<FindHandle> handle;
  ASSERT_EQ(files_->FindFirst(L"C:\\c*", &data, &handle), kErrorSuccess);
  EXPECT_NE(data.attributes & kFileAttributeCompressed, 0u);
  ASSERT_EQ(files_->SetCompression(L"C:\\c.txt", false), kErrorSuccess);
  ASSERT_EQ(files_->GetAttributes(L"C:\\c.txt", &attributes), kErrorSuccess);
  EXPECT_EQ(attributes & kFileAttributeCompressed, 0u);
}

TEST_F(PosixFileSystemTest, FoldersAreCreatedAndRemovedWithWindowsErrors) {
  EXPECT_EQ(files_->CreateDirectory(L"C:\\new"), kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(c_ / "new"));
  EXPECT_EQ(files_->CreateDirectory(L"C:\\new"), kErrorAlreadyExists);
  Put("file.txt", "x");
  // A file already holding the name counts as already-exists too, not as a separate error.
  EXPECT_EQ(files_->CreateDirectory(L"C:\\file.txt"), kErrorAlreadyExists);
  // A missing parent gives path-not-found; the call creates one level only.
  EXPECT_EQ(files_->CreateDirectory(L"C:\\a\\b"), kErrorPathNotFound);

  Put("new/inside.txt", "x");
  EXPECT_EQ(files_->RemoveDirectory(L"C:\\new"), kErrorDirNotEmpty);
  // RemoveDirectory on a file gives the directory error.
  EXPECT_EQ(files_->RemoveDirectory(L"C:\\file.txt"), kErrorDirectory);
  EXPECT_EQ(files_->RemoveDirectory(L"C:\\missing"), kErrorFileNotFound);
  EXPECT_EQ(files_->DeleteFile(L"C:\\new\\inside.txt"), kErrorSuccess);
  fs::permissions(
      c_ / "new",
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
  // The empty folder has lost its own write bits, which the host's rmdir does not check, so it is
  // the file system that treats the folder as read-only and refuses to remove it.
  EXPECT_EQ(files_->RemoveDirectory(L"C:\\new"), kErrorAccessDenied);
  fs::permissions(c_ / "new", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(files_->RemoveDirectory(L"C:\\new"), kErrorSuccess);
  EXPECT_FALSE(fs::exists(c_ / "new"));
}

TEST_F(PosixFileSystemTest, DeleteFileKeepsReadOnlyFilesAndFolders) {
  Put("ro.txt", "x");
  ASSERT_EQ(files_->SetAttributes(L"C:\\ro.txt", kFileAttributeReadOnly),
            kErrorSuccess);
  // Unlinking on the host needs only the parent's write bit, so it is the file system that keeps
  // the read-only file.
  EXPECT_EQ(files_->DeleteFile(L"C:\\ro.txt"), kErrorAccessDenied);
  EXPECT_TRUE(fs::exists(c_ / "ro.txt"));
  fs::create_directories(c_ / "dir");
  // DeleteFile never removes a folder; that is RemoveDirectory's job.
  EXPECT_EQ(files_->DeleteFile(L"C:\\dir"), kErrorAccessDenied);
  EXPECT_EQ(files_->DeleteFile(L"C:\\gone.txt"), kErrorFileNotFound);
  EXPECT_EQ(files_->DeleteFile(L"C:\\gone\\x.txt"), kErrorPathNotFound);
}

TEST_F(PosixFileSystemTest, MoveReplacesOnlyWhenAsked) {
  Put("a.txt", "new");
  Put("b.txt", "old");
  // Without the replace flag an existing target is an error and keeps its content.
  EXPECT_EQ(files_->MoveFile(L"C:\\a.txt", L"C:\\b.txt", 0),
            kErrorAlreadyExists);
  EXPECT_EQ(Read(c_ / "b.txt"), "old");
  EXPECT_EQ(files_->MoveFile(L"C:\\a.txt", L"C:\\b.txt",
                             kMoveReplaceExisting | kMoveWriteThrough),
            kErrorSuccess);
  EXPECT_EQ(Read(c_ / "b.txt"), "new");
  EXPECT_FALSE(fs::exists(c_ / "a.txt"));

  // A read-only target is not replaced, as on Windows.
  Put("c.txt", "c");
  ASSERT_EQ(files_->SetAttributes(L"C:\\b.txt", kFileAttributeReadOnly),
            kErrorSuccess);
  // Even with the replace flag, a read-only target is refused and keeps its earlier content.
  EXPECT_EQ(files_->MoveFile(L"C:\\c.txt", L"C:\\b.txt", kMoveReplaceExisting),
            kErrorAccessDenied);
  EXPECT_EQ(Read(c_ / "b.txt"), "new");

  // Folders move too; missing ends give 2 or 3.
  Put("dir/x.txt", "x");
  EXPECT_EQ(files_->MoveFile(L"C:\\dir", L"C:\\moved", 0), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "moved/x.txt"), "x");
  EXPECT_EQ(files_->MoveFile(L"C:\\none", L"C:\\x", 0), kErrorFileNotFound);
  EXPECT_EQ(files_->MoveFile(L"C:\\c.txt", L"C:\\no\\c.txt", 0),
            kErrorPathNotFound);
}

TEST_F(PosixFileSystemTest, MoveAcrossVolumesNeedsCopyAllowed) {
  // mkdtemp replaces the six X's and creates the folder; failure means /dev/shm is not available.
  char pattern[] = "/dev/shm/korvex-fs-XXXXXX";
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm here";
  fs::path other = pattern;
  struct stat a {
  }, b{};
  stat(c_.c_str(), &a);
  stat(other.c_str(), &b);
  // The test needs two host devices, so it skips when both folders have the same st_dev.
  if (a.st_dev == b.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same volume as /tmp";
  }
  // A mounts line holds the name, a tab, the host folder, a tab and the drive type. Writing it
  // mid-test works because the mount table is read again when the next lookup opens a folder.
  std::ofstream(root_ / "mounts") << "S:\t" << other.string() << "\tfixed\n";
  Put("m.txt", "moving");
  // Without the copy-allowed flag a move across devices fails with not-same-device, and the source
  // is left in place.
  EXPECT_EQ(files_->MoveFile(L"C:\\m.txt", L"S:\\m.txt", 0),
            kErrorNotSameDevice);
  EXPECT_EQ(files_->MoveFile(L"C:\\m.txt", L"S:\\m.txt",
                             kMoveCopyAllowed | kMoveWriteThrough),
            kErrorSuccess);
  EXPECT_EQ(Read(other / "m.txt"), "moving");
  EXPECT_FALSE(fs::exists(c_ / "m.txt"));
  fs::remove_all(other);
}

TEST_F(PosixFileSystemTest, LongPathsNeedTheLongForm) {
  std::wstring deep = L"C:";
  std::string host = c_.string();
  for (int i = 0; i < 6; ++i) {
    // Six 50-letter levels make the path 2 + 6 × 51 = 308 characters long, while the parent, with
    // five levels, is 257.
    deep += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
    host += "/" + std::string(50, static_cast<char>('a' + i));
  }
  ASSERT_GE(deep.size(), 260u);
  std::wstring parent = deep.substr(0, deep.rfind(L'\\'));
  std::wstring long_parent = L"\\\\?\\" + parent;
  // Create the levels below 260 the ordinary way, the last by long form.
  for (size_t at = 3; (at = parent.find(L'\\', at)) != std::wstring::npos;
       ++at) {
    // The search starts at 3 to skip the backslash after "C:", so each found separator ends a
    // prefix of one to four levels. Each is created in order because CreateDirectory makes one
    // level at a time.
    ASSERT_EQ(files_->CreateDirectory(parent.substr(0, at)), kErrorSuccess);
  }
  ASSERT_EQ(files_->CreateDirectory(parent), kErrorSuccess);
  // At 308 characters the ordinary form is refused; the "\\?\" prefix lifts the limit.
  EXPECT_EQ(files_->CreateDirectory(deep), kErrorFilenameExcedRange);
  EXPECT_EQ(files_->CreateDirectory(L"\\\\?\\" + deep), kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(host));

  std::wstring file = deep + L"\\file.txt";
  Put("short.txt", "payload");
  EXPECT_EQ(files_->CopyFile(L"C:\\short.txt", file, {}, nullptr, nullptr),
            kErrorFilenameExcedRange);
  EXPECT_EQ(files_->CopyFile(L"C:\\short.txt", L"\\\\?\\" + file, {}, nullptr,
                             nullptr),
            kErrorSuccess);
  EXPECT_EQ(Read(host + "/file.txt"), "payload");
  Win32Error error;
  Names(deep + L"\\*", &error);
  EXPECT_EQ(error, kErrorFilenameExcedRange);
  EXPECT_THAT(Names(L"\\\\?\\" + deep + L"\\*"),
              ElementsAre(L".", L"..", L"file.txt"));
}

TEST_F(PosixFileSystemTest, SafeOpenRefusesPlantedLinksAndSetsTheMode) {
  Put("victim.txt", "secret");
  fs::create_directories(c_ / "shared");
  fs::create_symlink(c_ / "victim.txt", c_ / "shared/settings.txt");
  // Create-always would truncate whatever the name leads to, so a followed link would clobber the
  // victim; `.safe` must refuse instead.
  OpenOptions safe{.access = kGenericRead | kGenericWrite,
                   .disposition = CreateDisposition::kCreateAlways,
                   .safe = true,
                   .permissions = 0640};
  std::unique_ptr<File> file;
  EXPECT_EQ(files_->OpenFile(L"C:\\shared\\settings.txt", safe, &file),
            kErrorAccessDenied);
  EXPECT_EQ(Read(c_ / "victim.txt"), "secret");  // neither cut nor written

  // A planted hard link is refused too.
  fs::remove(c_ / "shared/settings.txt");
  // A hard link is no link entry, but the name now has a second link to the victim's inode, and
  // the safe open refuses that as well.
  fs::create_hard_link(c_ / "victim.txt", c_ / "shared/settings.txt");
  EXPECT_EQ(files_->OpenFile(L"C:\\shared\\settings.txt", safe, &file),
            kErrorAccessDenied);
  EXPECT_EQ(Read(c_ / "victim.txt"), "secret");

  // And a folder on the way that was swapped for a link.
  fs::create_directories(c_ / "elsewhere");
  fs::create_directory_symlink(c_ / "elsewhere", c_ / "shared/log");
  // The last name is new, but the folder above it is a link, so the safe open refuses the whole
  // path and creates nothing in the link's target.
  EXPECT_EQ(files_->OpenFile(L"C:\\shared\\log\\service.log", safe, &file),
            kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(c_ / "elsewhere/service.log"));
  EXPECT_EQ(files_->OpenFile(
                L"C:\\shared\\log\\service.log",
                OpenOptions{.access = kGenericWrite,
                            .disposition = CreateDisposition::kCreateAlways},
                &file),
            kErrorSuccess);  // an ordinary open follows it, as Windows would
  file.reset();

  // So is something that is not a regular file.
  fs::remove(c_ / "shared/settings.txt");
  // A FIFO is refused; opening one could block waiting for the other end.
  ASSERT_EQ(mkfifo((c_ / "shared/settings.txt").c_str(), 0666), 0);
  EXPECT_EQ(files_->OpenFile(L"C:\\shared\\settings.txt", safe, &file),
            kErrorAccessDenied);

  fs::remove(c_ / "shared/settings.txt");
  ASSERT_EQ(files_->OpenFile(L"C:\\shared\\settings.txt", safe, &file),
            kErrorSuccess);
  size_t written = 0;
  ASSERT_EQ(file->Write("abc", 3, &written), kErrorSuccess);
  file.reset();
  struct stat st {};
  ASSERT_EQ(lstat((c_ / "shared/settings.txt").c_str(), &st), 0);
  // A newly created file takes `.permissions` exactly, and 07777 also checks that no set-id or
  // sticky bit is set.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Read(c_ / "shared/settings.txt"), "abc");
}

// A replacement written beside a file takes the file's mode and, as root,
// its owner, so that the one who could write the old file can write the
// new one; set-id bits and anything behind a link are not taken over.
TEST_F(PosixFileSystemTest, AnOpenTakesModeAndOwnerOfTheFileItReplaces) {
  fs::path old_file = Put("shared/config", "old");
  // 04660 is set-user-id plus read and write for owner and group. The expected 0660 in the first
  // case shows that the set-id bit is dropped.
  ASSERT_EQ(chmod(old_file.c_str(), 04660), 0);
  const bool as_root = geteuid() == 0;
  // The owner check runs only as root, because chown to another user needs it.
  if (as_root) {
    ASSERT_EQ(chown(old_file.c_str(), 1234, 5678), 0);
  }
  Put("shared/other", "x");
  ASSERT_EQ(chmod((c_ / "shared/other").c_str(), 0600), 0);
  fs::create_symlink(c_ / "shared/other", c_ / "shared/link");

  struct Case {
    const wchar_t* like;
    mode_t mode;
    bool owner_taken;
  };
  // `like` names the file to copy the mode and owner from. When it is a link, missing, or not a
  // regular file, `.permissions` (0640) is used; the link target's own 0600 is not taken.
  const Case cases[] = {
      {L"C:\\shared\\config", 0660, true},
      {L"C:\\shared\\link", 0640, false},     // a link is not followed
      {L"C:\\shared\\missing", 0640, false},  // nothing there
      {L"C:\\shared", 0640, false},           // not a regular file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << fs::path(c.like));
    // Removed first so that create-new succeeds in each round.
    fs::remove(c_ / "shared/new");
    std::unique_ptr<File> file;
    ASSERT_EQ(files_->OpenFile(
                  L"C:\\shared\\new",
                  OpenOptions{.access = kGenericWrite,
                              .disposition = CreateDisposition::kCreateNew,
                              .safe = true,
                              .permissions = 0640,
                              .like = c.like},
                  &file),
              kErrorSuccess);
    file.reset();
    struct stat st {};
    ASSERT_EQ(lstat((c_ / "shared/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (as_root) {
      EXPECT_EQ(st.st_uid == 1234u && st.st_gid == 5678u, c.owner_taken);
    }
  }
}

TEST_F(PosixFileSystemTest, FileHandlesFollowTheDispositions) {
  std::unique_ptr<File> file;
  // `file` is captured by reference, so each call replaces the handle held before.
  auto open = [&](CreateDisposition disposition, uint32_t access) {
    return files_->OpenFile(
        L"C:\\f.bin", OpenOptions{.access = access, .disposition = disposition},
        &file);
  };
  // Open-existing and truncate-existing both fail on a missing file and create nothing, so the
  // create-new below still succeeds.
  EXPECT_EQ(open(CreateDisposition::kOpenExisting, kGenericRead),
            kErrorFileNotFound);
  EXPECT_EQ(open(CreateDisposition::kTruncateExisting, kGenericWrite),
            kErrorFileNotFound);
  ASSERT_EQ(open(CreateDisposition::kCreateNew, kGenericWrite), kErrorSuccess);
  size_t done = 0;
  ASSERT_EQ(file->Write("0123456789", 10, &done), kErrorSuccess);
  EXPECT_EQ(done, 10u);
  int64_t position = 0;
  ASSERT_EQ(file->Seek(4, SeekOrigin::kBegin, &position), kErrorSuccess);
  EXPECT_EQ(position, 4);
  // SetEnd cuts the file at the current position, so 10 bytes become 4.
  ASSERT_EQ(file->SetEnd(), kErrorSuccess);
  uint64_t size = 0;
  ASSERT_EQ(file->Size(&size), kErrorSuccess);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(file->Flush(), kErrorSuccess);
  file.reset();
  // Create-new on an existing file gives file-exists, not already-exists.
  EXPECT_EQ(open(CreateDisposition::kCreateNew, kGenericWrite),
            kErrorFileExists);

  ASSERT_EQ(open(CreateDisposition::kOpenAlways, kGenericRead), kErrorSuccess);
  char buffer[16] = {};
  ASSERT_EQ(file->Read(buffer, sizeof buffer, &done), kErrorSuccess);
  // Open-always keeps the content; the second read returns success with 0 bytes at the end of the
  // file.
  EXPECT_EQ(std::string(buffer, done), "0123");
  ASSERT_EQ(file->Read(buffer, sizeof buffer, &done), kErrorSuccess);
  EXPECT_EQ(done, 0u);
  file.reset();

  ASSERT_EQ(open(CreateDisposition::kCreateAlways, kGenericWrite),
            kErrorSuccess);
  // Create-always truncates an existing file to 0.
  ASSERT_EQ(file->Size(&size), kErrorSuccess);
  EXPECT_EQ(size, 0u);
  file.reset();

  // Windows keeps even an administrator from writing a read-only file.
  ASSERT_EQ(files_->SetAttributes(L"C:\\f.bin", kFileAttributeReadOnly),
            kErrorSuccess);
  // The read-only attribute blocks write access even for the owner or root; read access still
  // works.
  EXPECT_EQ(open(CreateDisposition::kOpenExisting, kGenericWrite),
            kErrorAccessDenied);
  EXPECT_EQ(open(CreateDisposition::kOpenExisting, kGenericRead),
            kErrorSuccess);
  fs::create_directories(c_ / "folder");
  // Default options on a folder give access-denied rather than opening the folder.
  EXPECT_EQ(files_->OpenFile(L"C:\\folder", OpenOptions{}, &file),
            kErrorAccessDenied);
}

// The Z: form of a host path.
std::wstring ThroughZ(const fs::path& host) {
  // An absolute host path begins with '/', so "/tmp/x" becomes "Z:\tmp\x".
  std::wstring path = L"Z:" + host.wstring();
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

class RealPlacesTest : public PosixFileSystemTest {
 protected:
  void SetUp() override {
    PosixFileSystemTest::SetUp();
    // The volume folder sits under root_, beside the machine's own state, so it is reached both
    // through E: and through Z: under root_.
    volume_ = root_ / "devices/SER/E";
    fs::create_directories(volume_ / "KorSync/TS_KS_W");
    fs::create_directories(c_ / "Users/ann/Docs");
    // One link leads from drive C: into the mounted volume; the other leads out to the host's
    // /etc.
    fs::create_directory_symlink(volume_ / "KorSync", c_ / "Users/ann/ToDrive");
    fs::create_directory_symlink("/etc", c_ / "Users/ann/ToEtc");
    // E: is mapped to the volume folder, so paths inside it have a drive letter to be named by.
    std::ofstream(root_ / "mounts")
        << "E:\t" << volume_.string() << "\tfixed\n";
  }

  fs::path volume_;
};

TEST_F(RealPlacesTest, APathIsLocatedWhereItsLinksLead) {
  struct Case {
    std::wstring path;
    const wchar_t* final_path;  // null: as the host lays it out
    bool system_area;
  };
  // Paths that do not exist yet, like "new\deeper" and the test home, are still located, by their
  // existing part. Links are resolved, so a way through Z: or through a C: link that reaches the
  // volume is named by E:. The host system folders, /etc reached by a link, and everything under
  // root_ count as system area.
  const Case cases[] = {
      {L"C:\\Users\\ann\\Docs", L"C:\\Users\\ann\\Docs", false},
      {L"C:\\Users\\ann\\Docs\\new\\deeper",
       L"C:\\Users\\ann\\Docs\\new\\deeper", false},
      // A drive's volume is named by its letter, whatever way leads there.
      {ThroughZ(volume_ / "KorSync"), L"E:\\KorSync", false},
      {L"C:\\Users\\ann\\ToDrive\\x", L"E:\\KorSync\\x", false},
      {ThroughZ(c_ / "Users"), L"C:\\Users", false},
      {L"Z:\\etc", nullptr, true},
      {L"Z:\\usr\\bin", nullptr, true},
      {L"Z:\\lib64\\x", nullptr, true},
      {L"Z:\\var\\lib", nullptr, true},
      {L"C:\\Users\\ann\\ToEtc\\passwd", nullptr, true},
      // The machine's own state, outside drive C:.
      {ThroughZ(root_ / "registry.db"), nullptr, true},
      {ThroughZ(root_ / "run/x"), nullptr, true},
      {ThroughZ(root_), nullptr, true},
      {L"Z:\\home\\nobody-korvex-test", L"Z:\\home\\nobody-korvex-test", false},
  };
  for (const Case& c : cases) {
    PathPlace place;
    ASSERT_EQ(files_->LocatePath(c.path, &place), kErrorSuccess) << c.path;
    if (c.final_path != nullptr) {
      EXPECT_EQ(place.final_path, c.final_path) << c.path;
    }
    EXPECT_EQ(place.system_area, c.system_area) << c.path;
  }
  PathPlace place;
  // A letter with no mount gives path-not-found, not a system-area place.
  EXPECT_EQ(files_->LocatePath(L"Q:\\x", &place), kErrorPathNotFound);
}

TEST_F(RealPlacesTest, PlacesAreComparedByTheFoldersTheyReallyAre) {
  struct Case {
    std::wstring first;
    std::wstring second;
    PlaceRelation relation;
  };
  // The comparison uses the real folders after links are resolved, so ToDrive and E:\KorSync are
  // the same place. "KorSync2" is apart because only whole names are compared, not string
  // prefixes.
  const Case cases[] = {
      {L"E:\\KorSync", L"E:\\KorSync", PlaceRelation::kSame},
      {L"C:\\Users\\ann\\ToDrive", L"E:\\KorSync", PlaceRelation::kSame},
      {ThroughZ(volume_ / "KorSync/TS_KS_W"), L"E:\\KorSync",
       PlaceRelation::kFirstInside},
      {L"C:\\Users\\ann\\ToDrive\\new\\x", L"E:\\KorSync",
       PlaceRelation::kFirstInside},
      {ThroughZ(root_ / "devices"), L"E:\\KorSync",
       PlaceRelation::kFirstContains},
      {L"E:\\", L"E:\\KorSync", PlaceRelation::kFirstContains},
      {L"E:\\KorSync2", L"E:\\KorSync", PlaceRelation::kApart},
      {L"C:\\Users\\ann\\Docs", L"E:\\KorSync", PlaceRelation::kApart},
  };
  for (const Case& c : cases) {
    PlaceRelation relation;
    ASSERT_EQ(files_->RelatePlaces(c.first, c.second, &relation), kErrorSuccess)
        << c.first;
    EXPECT_EQ(relation, c.relation) << c.first;
  }
}

// Two writers of one log: with append access neither overwrites the
// other, as two handles each at its own position would.
TEST_F(PosixFileSystemTest, AppendedWritesOfTwoHandlesAreBothKept) {
  // Append access, and no write access, is what makes each write go to the current end of the
  // file.
  const OpenOptions append{.access = kFileAppendData,
                           .disposition = CreateDisposition::kOpenAlways,
                           .safe = true};
  std::unique_ptr<File> first;
  std::unique_ptr<File> second;
  ASSERT_EQ(files_->OpenFile(L"C:\\shared.log", append, &first), kErrorSuccess);
  ASSERT_EQ(files_->OpenFile(L"C:\\shared.log", append, &second),
            kErrorSuccess);
  size_t done = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(first->Write("one\n", 4, &done), kErrorSuccess);
    ASSERT_EQ(second->Write("two\n", 4, &done), kErrorSuccess);
  }
  std::ifstream in(c_ / "shared.log");
  std::stringstream text;
  text << in.rdbuf();
  // Each handle writes at the end as it stands at that moment, so the six lines alternate in the
  // order they were written, and none is lost.
  EXPECT_EQ(text.str(), "one\ntwo\none\ntwo\none\ntwo\n");
}

TEST_F(PosixFileSystemTest, VolumesComeFromTheMountTable) {
  fs::create_directories(root_ / "e");
  // A lower-case letter is taken as its upper case. A UNC share and a folder entry are also
  // accepted, but do not add drive letters.
  std::ofstream(root_ / "mounts")
      << "e:\t" << (root_ / "e").string() << "\tcdrom\n"
      << "\\\\nas\\pub\t" << root_.string() << "\tremote\n"
      << "C:\\Users\\ann\t/home/ann\tfixed\n";
  // Only C:, E: and Z: are listed, so neither the share nor the folder entry gets a letter.
  EXPECT_THAT(files_->GetLogicalDriveStrings(),
              ElementsAre(L"C:\\", L"E:\\", L"Z:\\"));
  EXPECT_EQ(files_->GetDriveType(L"E:\\"), DriveType::kCdrom);
  EXPECT_EQ(files_->GetDriveType(L"e:"), DriveType::kCdrom);
  EXPECT_EQ(files_->GetDriveType(L"C:\\"), DriveType::kFixed);
  // The share's server name matches regardless of case.
  EXPECT_EQ(files_->GetDriveType(L"\\\\NAS\\pub\\"), DriveType::kRemote);
  EXPECT_EQ(files_->GetDriveType(L"Q:\\"), DriveType::kNoRootDir);
  // GetDriveType wants a root; a path below the root gives no-root-dir, like an unmapped letter.
  EXPECT_EQ(files_->GetDriveType(L"E:\\dir"), DriveType::kNoRootDir);

  DiskSpace space;
  ASSERT_EQ(files_->GetDiskFreeSpace(L"E:", &space), kErrorSuccess);
  EXPECT_GT(space.total_bytes, 0u);
  EXPECT_LE(space.free_bytes_available, space.total_bytes);
  // Free space needs an existing folder; a missing one gives path-not-found.
  EXPECT_EQ(files_->GetDiskFreeSpace(L"E:\\missing", &space),
            kErrorPathNotFound);
  EXPECT_EQ(files_->FlushVolume(L"E:\\"), kErrorSuccess);
  EXPECT_EQ(files_->FlushVolume(L"Q:\\"), kErrorPathNotFound);
}

}  // namespace
}  // namespace korvex::posix
