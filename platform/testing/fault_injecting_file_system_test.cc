/*
 * Tests the fault-injecting file system over the fixture's POSIX file system, where drive C maps
 * to the directory `c_`. Each test sets faults, a disk limit or a pause, makes calls through the
 * wrapper or through folders it opened, and then checks both the returned Win32 errors and the
 * real files on disk. The last test uses a pause to swap folders for links while a copy runs.
 */
#include "platform/testing/fault_injecting_file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/file_system_test_fixture.h"

namespace korvex::testing {
namespace {

namespace fs = std::filesystem;

class FaultInjectingFileSystemTest : public posix::FileSystemTest {
 protected:
  // The base fixture must set up first, because `files_` has to exist before the wrapper is built
  // over it.
  void SetUp() override {
    posix::FileSystemTest::SetUp();
    faults_ = std::make_unique<FaultInjectingFileSystem>(files_.get());
  }
  void TearDown() override {
    // The wrapper goes before the base fixture tears down, because the base must outlive it.
    faults_.reset();
    posix::FileSystemTest::TearDown();
  }

  // Returns false as soon as any entry's name passes IsTemporaryCopyName. It is used to show that
  // a failed copy left no staging file behind. Each char of the name is widened on its own.
  bool NoTemporaries(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (IsTemporaryCopyName(std::wstring(name.begin(), name.end()))) {
        return false;
      }
    }
    return true;
  }

  std::unique_ptr<FaultInjectingFileSystem> faults_;
};

// With nth 2 and times 2, the second and third calls fail (d1, d2) and the rest reach the base.
// The count of 5 includes the failed calls.
TEST_F(FaultInjectingFileSystemTest, FailsTheNthCallOfAnOperation) {
  Win32Error results[5];
  faults_->FailCall(FileOperation::kCreateDirectory, 2, kErrorAccessDenied,
                    /*times=*/2);
  for (int i = 0; i < 5; ++i) {
    results[i] = faults_->CreateDirectory(L"C:\\d" + std::to_wstring(i));
  }
  EXPECT_THAT(results, ::testing::ElementsAre(kErrorSuccess, kErrorAccessDenied,
                                              kErrorAccessDenied, kErrorSuccess,
                                              kErrorSuccess));
  EXPECT_FALSE(fs::exists(c_ / "d1"));  // the failed call did nothing
  EXPECT_TRUE(fs::exists(c_ / "d3"));
  EXPECT_EQ(faults_->CallCount(FileOperation::kCreateDirectory), 5);
}

TEST_F(FaultInjectingFileSystemTest, PathFilterAndHandleOperations) {
  Put("dir/a.txt", "a");
  Put("dir/b.txt", "b");
  Put("other.txt", "o");
  // Only moves whose path contains "b.txt" count toward this fault. The move of other.txt
  // therefore passes and leaves the fault for the next matching move.
  faults_->FailCall(FileOperation::kMoveFile, 1, kErrorSharingViolation, 1,
                    L"b.txt");
  EXPECT_EQ(faults_->MoveFile(L"C:\\other.txt", L"C:\\moved.txt", 0),
            kErrorSuccess);
  EXPECT_EQ(faults_->MoveFile(L"C:\\dir\\b.txt", L"C:\\b2.txt", 0),
            kErrorSharingViolation);

  // FindFirst counts as kFindFirst, not kFindNext, so the first FindNext on the handle is call 1
  // and the second one fails.
  faults_->FailCall(FileOperation::kFindNext, 2, kErrorIoDevice);
  FindData data;
  std::unique_ptr<FindHandle> handle;
  ASSERT_EQ(faults_->FindFirst(L"C:\\dir\\*.txt", &data, &handle),
            kErrorSuccess);
  EXPECT_EQ(handle->FindNext(&data), kErrorSuccess);
  EXPECT_EQ(handle->FindNext(&data), kErrorIoDevice);

  faults_->FailCall(FileOperation::kCommitCopy, 1, kErrorAccessDenied);
  std::unique_ptr<StagedCopy> staged;
  ASSERT_EQ(faults_->StageCopy(L"C:\\dir\\a.txt", L"C:\\a.txt", {}, nullptr,
                               nullptr, &staged),
            kErrorSuccess);
  // A failed commit leaves the staged copy usable, so the second Commit, with the fault spent,
  // finishes the copy.
  EXPECT_EQ(staged->Commit(), kErrorAccessDenied);
  EXPECT_EQ(staged->Commit(), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "a.txt"), "a");

  // ClearFaults is needed here only because the sharing fault was already spent; this shows that
  // clearing leaves plain pass-through calls.
  faults_->ClearFaults();
  EXPECT_EQ(faults_->MoveFile(L"C:\\dir\\b.txt", L"C:\\b2.txt", 0),
            kErrorSuccess);
}

TEST_F(FaultInjectingFileSystemTest, DiskFullActsLikeARealOne) {
  std::string big(3 << 20, 'x');
  Put("small.txt", "tiny");
  Put("big.bin", big);
  Put("dst/big.bin", "previous backup");
  // The room is 2 MiB (2097152 bytes). The 4-byte small copy fits, while the 3 MiB (3145728-byte)
  // copy would pass the limit.
  faults_->SetDiskFullAfter(2 << 20);

  EXPECT_EQ(faults_->CopyFile(L"C:\\small.txt", L"C:\\dst\\small.txt", {},
                              nullptr, nullptr),
            kErrorSuccess);
  std::vector<uint64_t> seen;
  EXPECT_EQ(faults_->CopyFile(
                L"C:\\big.bin", L"C:\\dst\\big.bin", {},
                [&](uint64_t, uint64_t done) {
                  seen.push_back(done);
                  return CopyProgressAnswer::kContinue;
                },
                nullptr),
            kErrorDiskFull);
  EXPECT_EQ(Read(c_ / "dst/big.bin"), "previous backup");
  EXPECT_TRUE(NoTemporaries(c_ / "dst"));
  EXPECT_THAT(seen, ::testing::Each(::testing::Le(uint64_t{2} << 20)));

  DiskSpace space;
  ASSERT_EQ(faults_->GetDiskFreeSpace(L"C:\\", &space), kErrorSuccess);
  EXPECT_EQ(space.free_bytes_available, (2u << 20) - 4);

  // File writes share the same room.
  std::unique_ptr<File> file;
  ASSERT_EQ(faults_->OpenFile(
                L"C:\\log.txt",
                OpenOptions{.access = kGenericWrite,
                            .disposition = CreateDisposition::kCreateAlways},
                &file),
            kErrorSuccess);
  // SetDiskFullAfter replaces the room rather than adding to it. A 10-byte write then stores 5
  // bytes and reports them in `written`.
  faults_->SetDiskFullAfter(5);
  size_t written = 0;
  EXPECT_EQ(file->Write("0123456789", 10, &written), kErrorDiskFull);
  EXPECT_EQ(written, 5u);
  // The file is closed before it is read back from disk.
  file.reset();
  EXPECT_EQ(Read(c_ / "log.txt"), "01234");
}

TEST_F(FaultInjectingFileSystemTest, FolderOperationsCountAsTheirPathOnes) {
  Put("dir/a.txt", "a");
  Put("dir/b.txt", "b");
  Put("dir/c.txt", "c");
  fs::create_directories(c_ / "to");
  std::unique_ptr<Folder> dir;
  std::unique_ptr<Folder> to;
  ASSERT_EQ(faults_->OpenFolder(L"C:\\dir", &dir), kErrorSuccess);
  ASSERT_EQ(faults_->OpenFolderWithoutLinks(L"C:\\to", &to), kErrorSuccess);
  EXPECT_EQ(dir->path(), L"C:\\dir");

  // A fault set for a path hits the folder form of the same operation.
  faults_->FailCall(FileOperation::kDeleteFile, 1, kErrorSharingViolation, 1,
                    L"dir\\b.txt");
  EXPECT_EQ(dir->DeleteFile(L"a.txt"), kErrorSuccess);
  EXPECT_EQ(dir->DeleteFile(L"b.txt"), kErrorSharingViolation);
  EXPECT_TRUE(fs::exists(c_ / "dir/b.txt"));
  EXPECT_EQ(faults_->CallCount(FileOperation::kDeleteFile), 2);

  // A move's path joins both ends with a line feed, so a filter on the target name alone is enough
  // to catch it.
  faults_->FailCall(FileOperation::kMoveFile, 1, kErrorAccessDenied, 1,
                    L"to\\moved.txt");
  EXPECT_EQ(dir->Move(L"b.txt", *to, L"moved.txt", 0), kErrorAccessDenied);
  EXPECT_EQ(dir->Move(L"b.txt", *to, L"b.txt", 0), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "to/b.txt"), "b");

  faults_->FailCall(FileOperation::kOpenFolder, 1, kErrorNotReady);
  std::unique_ptr<Folder> sub;
  // The kOpenFolder fault is spent by this open, so the CreateFolder that follows is not hit.
  EXPECT_EQ(faults_->OpenFolder(L"C:\\", &sub), kErrorNotReady);
  ASSERT_EQ(dir->CreateFolder(L"sub", {.like = dir.get()}, &sub),
            kErrorSuccess);
  EXPECT_EQ(sub->path(), L"C:\\dir\\sub");

  faults_->FailCall(FileOperation::kFindNext, 1, kErrorIoDevice);
  FindData data;
  std::unique_ptr<FindHandle> listing;
  // List counts as kFindFirst under "C:\dir\*"; its first FindNext takes the kFindNext fault.
  ASSERT_EQ(dir->List(&listing, &data), kErrorSuccess);
  EXPECT_EQ(listing->FindNext(&data), kErrorIoDevice);

  // The disk runs full for folder copies as for path copies.
  Put("dir/big.bin", std::string(1 << 20, 'x'));
  FindData seen;
  ASSERT_EQ(dir->EntryInfo(L"big.bin", &seen), kErrorSuccess);
  // A 1000-byte room against a 1 MiB folder copy must fail with kErrorDiskFull and leave no
  // temporary file in `to`.
  faults_->SetDiskFullAfter(1000);
  std::unique_ptr<StagedCopy> staged;
  EXPECT_EQ(to->StageCopyFrom(*dir, L"big.bin", seen, L"big.bin", nullptr,
                              nullptr, &staged),
            kErrorDiskFull);
  EXPECT_TRUE(NoTemporaries(c_ / "to"));
  faults_->ClearFaults();
  // The faults and the limit are cleared, so this kErrorAccessDenied comes only from passing
  // big.bin's info for c.txt.
  ASSERT_EQ(to->StageCopyFrom(*dir, L"c.txt", seen, L"c.txt", nullptr, nullptr,
                              &staged),
            kErrorAccessDenied);  // `seen` is another file
  ASSERT_EQ(dir->EntryInfo(L"c.txt", &seen), kErrorSuccess);
  faults_->FailCall(FileOperation::kCommitCopy, 1, kErrorAccessDenied);
  ASSERT_EQ(to->StageCopyFrom(*dir, L"c.txt", seen, L"c.txt", nullptr, nullptr,
                              &staged),
            kErrorSuccess);
  EXPECT_EQ(staged->Commit(), kErrorAccessDenied);
  EXPECT_EQ(staged->Commit(), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "to/c.txt"), "c");

  // Folders of the file system below are not this one's.
  std::unique_ptr<Folder> bare;
  // Folders opened on `files_` directly are not wrapped, and the wrapper's folders refuse them as
  // a target or a template.
  ASSERT_EQ(files_->OpenFolder(L"C:\\to", &bare), kErrorSuccess);
  EXPECT_EQ(dir->Move(L"c.txt", *bare, L"x", 0), kErrorInvalidParameter);
  EXPECT_EQ(dir->CreateFolder(L"x", {.like = bare.get()}, nullptr),
            kErrorInvalidParameter);
}

// A user swaps a folder of the copy for a link to a folder of root's while
// the copy is under way: the copy goes on between the folders it opened.
TEST_F(FaultInjectingFileSystemTest, APausedCopyLetsATestSwapItsFolders) {
  // Each case pauses at a different point, swaps one folder for a link to `outside`, and expects
  // the copy to keep using the folder that was opened before the swap.
  const fs::path outside = root_ / "outside";
  struct Case {
    const char* what;
    FileOperation pause_at;
    const wchar_t* pause_path;
    const char* swapped;  // below drive_c
  };
  const Case cases[] = {
      {"target swapped half-way", FileOperation::kStageCopy, L"", "dst"},
      {"source swapped before the copy", FileOperation::kGetFileInfo,
       L"src\\big.bin", "src"},
  };
  const std::string data(3 << 20, 'u');
  for (const Case& c : cases) {
    // Each case rebuilds drive C and `outside`, so the swap left by the previous case does not
    // carry over.
    fs::remove_all(c_);
    fs::remove_all(outside);
    Put("src/big.bin", data);
    fs::create_directories(c_ / "dst");
    fs::create_directories(outside);
    std::ofstream(outside / "big.bin") << "root's own";
    ASSERT_EQ(chmod((outside / "big.bin").c_str(), 0600), 0);

    std::unique_ptr<Folder> src;
    std::unique_ptr<Folder> dst;
    ASSERT_EQ(faults_->OpenFolder(L"C:\\src", &src), kErrorSuccess);
    ASSERT_EQ(faults_->OpenFolder(L"C:\\dst", &dst), kErrorSuccess);
    const fs::path swapped = c_ / c.swapped;
    bool paused = false;
    // The action renames the folder to "<name>.moved" and puts a directory link to `outside` under
    // the old name.
    faults_->PauseCall(
        c.pause_at, 1,
        [&] {
          paused = true;
          fs::rename(swapped, swapped.string() + ".moved");
          fs::create_directory_symlink(outside, swapped);
        },
        c.pause_path);

    FindData seen;
    // In the source case, the pause fires at the first info call on src\big.bin, which is this
    // EntryInfo, so the swap happens before the copy starts.
    ASSERT_EQ(src->EntryInfo(L"big.bin", &seen), kErrorSuccess) << c.what;
    std::unique_ptr<StagedCopy> staged;
    ASSERT_EQ(dst->StageCopyFrom(*src, L"big.bin", seen, L"big.bin", nullptr,
                                 nullptr, &staged),
              kErrorSuccess)
        << c.what;
    ASSERT_EQ(staged->Commit(), kErrorSuccess) << c.what;
    faults_->ClearFaults();

    EXPECT_TRUE(paused) << c.what;
    // The file in `outside` keeps its content, and `outside` holds one entry, so nothing was
    // written through the link.
    EXPECT_EQ(Read(outside / "big.bin"), "root's own") << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside),
                            fs::directory_iterator()),
              1)
        << c.what;
    // When dst was swapped, the copy lands in the opened folder, which now lives at dst.moved.
    // When src was swapped, dst is untouched and holds the copy.
    const fs::path copy = std::string(c.swapped) == "dst"
                              ? c_ / "dst.moved/big.bin"
                              : c_ / "dst/big.bin";
    // The strings are compared with == so that a failure does not print two 3 MiB strings.
    EXPECT_EQ(Read(copy) == data, true) << c.what;
  }
}

}  // namespace
}  // namespace korvex::testing
