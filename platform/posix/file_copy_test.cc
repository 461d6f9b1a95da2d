#include "platform/posix/file_copy.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/dos_attributes.h"
#include "platform/posix/file_system_test_fixture.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;

// Names in a host folder that a copy left behind.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  // Looks at one folder level only; names are widened byte by byte into a wstring, which keeps
  // ASCII names as they are.
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (IsTemporaryCopyName(std::wstring(name.begin(), name.end()))) {
      names.push_back(name);
    }
  }
  return names;
}

// Builds data in which misplaced bytes show: each byte is the seed plus (i * 7 + i / 4096) % 61,
// and the i / 4096 term moves the sequence by one per 4096-byte block, so equal offsets in
// different blocks mostly differ.
std::string Pattern(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 61);
  }
  return data;
}

using FileCopyTest = FileSystemTest;

TEST_F(FileCopyTest, CopyKeepsContentTimeAndAttributesAndReplacesTarget) {
  // The size is not a multiple of kCopyChunkBytes, so the last piece is a short one.
  std::string data = Pattern(3 * kCopyChunkBytes + 12345, 'a');
  fs::path source = Put("src/big.bin", data);
  Put("dst/big.bin", "old version");
  // times[0] is the access time and times[1] the modification time; the nonzero nanoseconds check
  // that sub-second precision survives the copy.
  timespec times[2] = {{1600000000, 0}, {1650000000, 987654300}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  ASSERT_EQ(chmod(source.c_str(), 0640), 0);
  // The DOS attributes live in user extended attributes, so they are set and checked only where
  // the file system keeps them.
  bool xattrs = XattrsWork();
  if (xattrs) {
    ASSERT_EQ(
        files_->SetAttributes(L"C:\\src\\big.bin",
                              kFileAttributeArchive | kFileAttributeSystem),
        kErrorSuccess);
  }

  std::vector<std::pair<uint64_t, uint64_t>> reports;
  ASSERT_EQ(files_->CopyFile(
                L"C:\\src\\big.bin", L"C:\\dst\\big.bin", {},
                [&](uint64_t total, uint64_t done) {
                  reports.emplace_back(total, done);
                  return CopyProgressAnswer::kContinue;
                },
                nullptr),
            kErrorSuccess);
  EXPECT_EQ(Read(c_ / "dst/big.bin"), data);
  ASSERT_FALSE(reports.empty());
  // The first report comes before any data moves: the full size as total and zero done.
  EXPECT_EQ(reports.front(),
            std::make_pair(uint64_t{data.size()}, uint64_t{0}));
  EXPECT_EQ(reports.back().second, data.size());
  // The done count never goes down from one report to the next.
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].second, reports[i - 1].second);
  }

  FindData from, to;
  ASSERT_EQ(files_->GetFileInfo(L"C:\\src\\big.bin", &from), kErrorSuccess);
  ASSERT_EQ(files_->GetFileInfo(L"C:\\dst\\big.bin", &to), kErrorSuccess);
  EXPECT_EQ(to.last_write_time, from.last_write_time);
  EXPECT_EQ(to.attributes, from.attributes);
  if (xattrs) {
    EXPECT_EQ(to.attributes, kFileAttributeArchive | kFileAttributeSystem);
  }
  struct stat st {};
  ASSERT_EQ(stat((c_ / "dst/big.bin").c_str(), &st), 0);
  // The target takes the source's mode bits (the default CopyAccess::kSource).
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(Temporaries(c_ / "dst").empty());
}

TEST_F(FileCopyTest, CopyRefusesWhatWindowsRefuses) {
  Put("a.txt", "a");
  Put("exists.txt", "keep");
  fs::create_directories(c_ / "folder");
  EXPECT_EQ(
      files_->CopyFile(L"C:\\a.txt", L"C:\\exists.txt",
                       CopyOptions{.fail_if_exists = true}, nullptr, nullptr),
      kErrorFileExists);
  // A folder cannot be the target of a copy nor its source; both give access denied.
  EXPECT_EQ(files_->CopyFile(L"C:\\a.txt", L"C:\\folder", {}, nullptr, nullptr),
            kErrorAccessDenied);
  EXPECT_EQ(files_->CopyFile(L"C:\\folder", L"C:\\f2", {}, nullptr, nullptr),
            kErrorAccessDenied);
  EXPECT_EQ(
      files_->CopyFile(L"C:\\none.txt", L"C:\\b.txt", {}, nullptr, nullptr),
      kErrorFileNotFound);
  // A missing parent folder gives path-not-found, while a missing file in an existing folder gives
  // file-not-found.
  EXPECT_EQ(
      files_->CopyFile(L"C:\\nodir\\x.txt", L"C:\\b.txt", {}, nullptr, nullptr),
      kErrorPathNotFound);
  EXPECT_EQ(
      files_->CopyFile(L"C:\\a.txt", L"C:\\nodir\\b.txt", {}, nullptr, nullptr),
      kErrorPathNotFound);
  // A read-only target refuses replacement even without fail_if_exists, and no temporary is left
  // behind.
  ASSERT_EQ(files_->SetAttributes(L"C:\\exists.txt", kFileAttributeReadOnly),
            kErrorSuccess);
  EXPECT_EQ(
      files_->CopyFile(L"C:\\a.txt", L"C:\\exists.txt", {}, nullptr, nullptr),
      kErrorAccessDenied);
  EXPECT_EQ(Read(c_ / "exists.txt"), "keep");
  EXPECT_TRUE(Temporaries(c_).empty());
}

TEST_F(FileCopyTest, StagedCopyLeavesTheTargetAloneUntilCommitted) {
  Put("new.txt", "new content");
  Put("dst/file.txt", "old content");
  std::unique_ptr<StagedCopy> staged;
  ASSERT_EQ(files_->StageCopy(L"C:\\new.txt", L"C:\\dst\\file.txt", {}, nullptr,
                              nullptr, &staged),
            kErrorSuccess);
  EXPECT_EQ(Read(c_ / "dst/file.txt"), "old content");
  // While staged, the new content sits in exactly one temporary beside the target.
  ASSERT_EQ(Temporaries(c_ / "dst").size(), 1u);

  // The engine moves the old version away in between.
  ASSERT_EQ(files_->MoveFile(L"C:\\dst\\file.txt", L"C:\\dst\\file.1", 0),
            kErrorSuccess);
  // Commit places the temporary under the target name, whatever now holds that name, so an old
  // version moved away in between is kept.
  ASSERT_EQ(staged->Commit(), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "dst/file.txt"), "new content");
  EXPECT_EQ(Read(c_ / "dst/file.1"), "old content");
  EXPECT_TRUE(Temporaries(c_ / "dst").empty());
  // A staged copy commits once; a second Commit gives invalid function.
  EXPECT_EQ(staged->Commit(), kErrorInvalidFunction);

  // An abandoned copy leaves nothing behind.
  ASSERT_EQ(files_->StageCopy(L"C:\\new.txt", L"C:\\dst\\other.txt", {},
                              nullptr, nullptr, &staged),
            kErrorSuccess);
  // Destroying an uncommitted staged copy removes its temporary.
  staged.reset();
  EXPECT_FALSE(fs::exists(c_ / "dst/other.txt"));
  EXPECT_TRUE(Temporaries(c_ / "dst").empty());

  // A target that appeared since the staging is kept with fail_if_exists.
  ASSERT_EQ(files_->StageCopy(L"C:\\new.txt", L"C:\\dst\\late.txt",
                              CopyOptions{.fail_if_exists = true}, nullptr,
                              nullptr, &staged),
            kErrorSuccess);
  Put("dst/late.txt", "arrived first");
  // fail_if_exists is checked again at Commit, so a target that appeared after staging is not
  // replaced.
  EXPECT_EQ(staged->Commit(), kErrorFileExists);
  EXPECT_EQ(Read(c_ / "dst/late.txt"), "arrived first");
}

TEST_F(FileCopyTest, CancelDeletesThePartialCopyAndKeepsTheTarget) {
  Put("big.bin", Pattern(4 * kCopyChunkBytes, 'x'));
  Put("dst/big.bin", "old");
  struct Case {
    const char* how;
    bool by_flag;
  };
  for (Case c : {Case{"progress answer", false}, Case{"cancel flag", true}}) {
    CopyCancelFlag cancel{0};
    int calls = 0;
    Win32Error error = files_->CopyFile(
        L"C:\\big.bin", L"C:\\dst\\big.bin", {},
        [&](uint64_t, uint64_t done) {
          ++calls;
          // The call with done == 0 is the opening report; the stop comes at the call after the
          // first piece.
          if (done == 0) return CopyProgressAnswer::kContinue;
          if (c.by_flag) {
            cancel = 1;
            return CopyProgressAnswer::kContinue;
          }
          return CopyProgressAnswer::kCancel;
        },
        &cancel);
    EXPECT_EQ(error, kErrorRequestAborted) << c.how;
    // Two calls show that the copy stops before the next piece, both when the callback answers
    // kCancel and when it only raises the flag.
    EXPECT_EQ(calls, 2) << c.how;
    EXPECT_EQ(Read(c_ / "dst/big.bin"), "old") << c.how;
    EXPECT_TRUE(Temporaries(c_ / "dst").empty()) << c.how;
  }
  // A flag raised before the start stops the copy at once.
  CopyCancelFlag raised{1};
  // With no progress callback at all, a flag raised beforehand alone aborts the copy.
  EXPECT_EQ(files_->CopyFile(L"C:\\big.bin", L"C:\\dst\\big.bin", {}, nullptr,
                             &raised),
            kErrorRequestAborted);
}

TEST_F(FileCopyTest, CopyKilledHalfWayLeavesTheOldTarget) {
  // Eight pieces with a pause after each give the parent time to kill the child while the copy is
  // under way.
  const std::string data = Pattern(8 * kCopyChunkBytes, 'k');
  Put("big.bin", data);
  Put("dst/big.bin", "old version");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    // Copies slowly and tells the parent after every piece.
    files_->CopyFile(
        L"C:\\big.bin", L"C:\\dst\\big.bin", {},
        [&](uint64_t, uint64_t done) {
          if (done > 0) {
            char byte = 1;
            (void)!write(pipe_fds[1], &byte, 1);
            usleep(200000);
          }
          return CopyProgressAnswer::kContinue;
        },
        nullptr);
    _exit(0);
  }
  close(pipe_fds[1]);
  char byte = 0;
  // Blocks until the child reports its first finished piece.
  ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);  // the copy is under way
  // SIGKILL runs no destructors, so the partial temporary stays on disk as after a crash.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(Read(c_ / "dst/big.bin"), "old version");
  std::vector<std::string> left = Temporaries(c_ / "dst");
  ASSERT_EQ(left.size(), 1u);
  // The leftover holds only part of the data, so the kill did stop the copy early.
  EXPECT_LT(fs::file_size(c_ / "dst" / left[0]), data.size());

  // The next copy into the folder (a new process, as after a restart)
  // clears the leftover and completes.
  pid_t next = fork();
  ASSERT_GE(next, 0);
  if (next == 0) {
    // The result leaves the child only through its exit status, since test assertions there would
    // not reach the parent.
    _exit(files_->CopyFile(L"C:\\big.bin", L"C:\\dst\\big.bin", {}, nullptr,
                           nullptr) == kErrorSuccess
              ? 0
              : 1);
  }
  ASSERT_EQ(waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The new copy removed the dead process's leftover, whose lock died with that process, and then
  // completed.
  EXPECT_EQ(Read(c_ / "dst/big.bin"), data);
  EXPECT_TRUE(Temporaries(c_ / "dst").empty());
}

TEST_F(FileCopyTest, LeftoverCleanupSparesCopiesStillRunning) {
  Put("a.txt", "a");
  fs::create_directories(c_ / "dst");
  std::unique_ptr<StagedCopy> running;
  ASSERT_EQ(files_->StageCopy(L"C:\\a.txt", L"C:\\dst\\a.txt", {}, nullptr,
                              nullptr, &running),
            kErrorSuccess);
  // A leftover of a dead copy: nobody holds its lock.
  std::ofstream(c_ / "dst/.korvex-tmp-deadbeef0000") << "partial";
  // RemoveCopyLeftovers works on a folder held open, so the test opens one.
  int dir = open((c_ / "dst").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // Only the unlocked leftover is removed; the running staged copy holds a lock on its temporary.
  EXPECT_EQ(RemoveCopyLeftovers(dir), 1);
  close(dir);
  ASSERT_EQ(Temporaries(c_ / "dst").size(), 1u);  // the running one
  EXPECT_EQ(running->Commit(), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "dst/a.txt"), "a");
}

TEST_F(FileCopyTest, TemporaryNamesAreRecognised) {
  // A temporary name needs the leading dot and the whole prefix.
  EXPECT_TRUE(IsTemporaryCopyName(L".korvex-tmp-abc123"));
  EXPECT_FALSE(IsTemporaryCopyName(L"korvex-tmp-abc123"));
  EXPECT_FALSE(IsTemporaryCopyName(L".korvex"));
}

// A real full disk: a small tmpfs, when this process may mount one.
TEST_F(FileCopyTest, FullDiskGives112AndKeepsTheTarget) {
  // Mounting needs root, so the test skips rather than fails elsewhere.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::path small = root_ / "small";
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  }
  std::ofstream(root_ / "mounts")
      << "F:\t" << small.string() << "\tremovable\n";
  std::ofstream(small / "target.bin") << "the old, complete backup copy";
  // The 3 MiB source cannot fit on the 1 MiB tmpfs.
  Put("big.bin", Pattern(3 << 20, 'f'));

  Win32Error error =
      files_->CopyFile(L"C:\\big.bin", L"F:\\target.bin", {}, nullptr, nullptr);
  // The target and leftovers are read before the detach, after which the path shows the empty
  // folder beneath.
  std::string target = Read(small / "target.bin");
  std::vector<std::string> left = Temporaries(small);
  umount2(small.c_str(), MNT_DETACH);

  // Running out of space is reported as disk full, with the old target intact and the partial
  // temporary removed.
  EXPECT_EQ(error, kErrorDiskFull);
  EXPECT_EQ(target, "the old, complete backup copy");
  EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace korvex::posix
