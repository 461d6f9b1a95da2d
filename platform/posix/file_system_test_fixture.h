// A fresh KORVEX_ROOT with a real file system over it, for the tests of the
// namespace's file operations.
#ifndef KORVEX_PLATFORM_POSIX_FILE_SYSTEM_TEST_FIXTURE_H_
#define KORVEX_PLATFORM_POSIX_FILE_SYSTEM_TEST_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"

namespace korvex::posix {

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KORVEX_ROOT", pattern, 1);
    c_ = root_ / "drive_c";
    std::filesystem::create_directories(c_);
    files_ = NewPosixFileSystem(nullptr);
  }

  void TearDown() override {
    files_.reset();
    // Undo read-only modes so that the tree can go.
    std::error_code ignored;
    for (auto it =
             std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) {
        std::filesystem::permissions(
            it->path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(root_, ignored);
    unsetenv("KORVEX_ROOT");
  }

  // Writes a host file below drive_c (C:\).
  std::filesystem::path Put(const std::string& relative,
                            const std::string& content) {
    std::filesystem::path path = c_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Names found by a pattern, in order.
  std::vector<std::wstring> Names(const std::wstring& pattern,
                                  Win32Error* error = nullptr) {
    std::vector<std::wstring> names;
    FindData data;
    std::unique_ptr<FindHandle> handle;
    Win32Error result = files_->FindFirst(pattern, &data, &handle);
    if (error != nullptr) *error = result;
    if (result != kErrorSuccess) return names;
    do {
      names.push_back(data.name);
    } while (handle->FindNext(&data) == kErrorSuccess);
    return names;
  }

  // Whether the test's file system keeps user extended attributes.
  bool XattrsWork() {
    std::filesystem::path probe = Put("xattr-probe", "");
    bool works = setxattr(probe.c_str(), "user.korvex-probe", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return works;
  }

  std::filesystem::path root_;
  std::filesystem::path c_;
  std::unique_ptr<FileSystem> files_;
};

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_FILE_SYSTEM_TEST_FIXTURE_H_
