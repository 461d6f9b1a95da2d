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
  void SetUp() override {
    posix::FileSystemTest::SetUp();
    faults_ = std::make_unique<FaultInjectingFileSystem>(files_.get());
  }
  void TearDown() override {
    faults_.reset();
    posix::FileSystemTest::TearDown();
  }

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
  faults_->FailCall(FileOperation::kMoveFile, 1, kErrorSharingViolation, 1,
                    L"b.txt");
  EXPECT_EQ(faults_->MoveFile(L"C:\\other.txt", L"C:\\moved.txt", 0),
            kErrorSuccess);
  EXPECT_EQ(faults_->MoveFile(L"C:\\dir\\b.txt", L"C:\\b2.txt", 0),
            kErrorSharingViolation);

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
  EXPECT_EQ(staged->Commit(), kErrorAccessDenied);
  EXPECT_EQ(staged->Commit(), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "a.txt"), "a");

  faults_->ClearFaults();
  EXPECT_EQ(faults_->MoveFile(L"C:\\dir\\b.txt", L"C:\\b2.txt", 0),
            kErrorSuccess);
}

TEST_F(FaultInjectingFileSystemTest, DiskFullActsLikeARealOne) {
  std::string big(3 << 20, 'x');
  Put("small.txt", "tiny");
  Put("big.bin", big);
  Put("dst/big.bin", "previous backup");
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
  faults_->SetDiskFullAfter(5);
  size_t written = 0;
  EXPECT_EQ(file->Write("0123456789", 10, &written), kErrorDiskFull);
  EXPECT_EQ(written, 5u);
  file.reset();
  EXPECT_EQ(Read(c_ / "log.txt"), "01234");
}

}  // namespace
}  // namespace korvex::testing
