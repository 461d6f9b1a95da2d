// A machine for the tests of the sync engine: real files under a private
// root, C: and the sync drive E: (a folder beside the machine's root, so
// that the drive is not part of the machine's own state), a file system
// that can fail on purpose and record its calls, and an engine for
// identity PC-ANN-0042 whose user's documents are C:\Users\ann\Documents.
#ifndef KORVEX_SYNC_SYNC_ENGINE_TEST_FIXTURE_H_
#define KORVEX_SYNC_SYNC_ENGINE_TEST_FIXTURE_H_

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fileops/path_rules.h"
#include "gtest/gtest.h"
#include "platform/posix/posix_file_system.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "sync/sync_engine.h"

namespace korvex {

class SyncEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-engine-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ / "machine";
    c_ = root_ / "drive_c";
    e_ = base_ / "drive_e";
    std::filesystem::create_directories(c_);
    std::filesystem::create_directories(e_);
    setenv("KORVEX_ROOT", root_.c_str(), 1);
    std::ofstream(root_ / "mounts") << "E:\t" << e_.string() << "\tfixed\n";
    real_ = posix::NewPosixFileSystem(nullptr);
    files_ = std::make_unique<testing::FaultInjectingFileSystem>(real_.get());
    engine_ = std::make_unique<SyncEngine>(*files_, Layout(), &stop_);
  }

  void TearDown() override {
    engine_.reset();
    files_.reset();
    real_.reset();
    std::error_code ignored;
    for (auto it =
             std::filesystem::recursive_directory_iterator(base_, ignored);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) {
        std::filesystem::permissions(
            it->path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(base_, ignored);
    unsetenv("KORVEX_ROOT");
  }

  static SyncLayout Layout() {
    return SyncLayout{
        .drive_sync_folder = L"E:\\KorSync",
        .identity_folder = L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042",
        .my_doc_folder = L"E:\\KorSync\\TS_KS_W_MYDOC",
        .my_documents_path = L"C:\\Users\\ann\\Documents",
    };
  }

  // Accepts the entries; each must pass the entry check.
  void Use(const std::vector<std::wstring>& entries) {
    for (const RefusedEntry& refused :
         engine_->UseEntries(entries, PathRules::ForThisMachine())) {
      ADD_FAILURE() << "refused entry " << refused.entry.size();
    }
  }

  static std::filesystem::path Put(const std::filesystem::path& path,
                                   const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static bool ReadOnly(const std::filesystem::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
  }

  static void MakeReadOnly(const std::filesystem::path& path) {
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  }

  // Hides a file or folder the way the host keeps DOS attributes.
  static void Hide(const std::filesystem::path& path) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  }

  // Every path below a host folder.
  static std::set<std::string> Tree(const std::filesystem::path& folder) {
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      paths.insert(std::filesystem::relative(it->path(), folder).string());
    }
    return paths;
  }

  std::filesystem::path Staging() const {
    return e_ / "KorSync/TS_KS_W/PC-ANN-0042";
  }

  std::filesystem::path base_;
  std::filesystem::path root_;
  std::filesystem::path c_;
  std::filesystem::path e_;
  std::unique_ptr<FileSystem> real_;
  std::unique_ptr<testing::FaultInjectingFileSystem> files_;
  CopyCancelFlag stop_{0};
  std::unique_ptr<SyncEngine> engine_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_ENGINE_TEST_FIXTURE_H_
