/*
 * Tests run files against a machine root made by MachineRootTest: replacing a file and reading it
 * back, the size limit, no leftover temporary, and a link at the file's name that is never
 * followed.
 */
#include "platform/posix/run_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/machine_root_test.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;

class RunFilesTest : public korvex::testing::MachineRootTest {};

TEST_F(RunFilesTest, ARunFileIsReplacedWholeAndReadBack) {
  std::string text;
  EXPECT_EQ(ReadRunFile("KorSync.status", 1024, &text), kErrorFileNotFound);
  ASSERT_EQ(ReplaceRunFile("KorSync.status", "state=setup\n"), kErrorSuccess);
  ASSERT_EQ(ReplaceRunFile("KorSync.status", "state=idle\n"), kErrorSuccess);
  ASSERT_EQ(ReadRunFile("KorSync.status", 1024, &text), kErrorSuccess);
  EXPECT_EQ(text, "state=idle\n");
  // A limit of 4 bytes is below the 11 bytes of "state=idle\n", so the read is refused.
  EXPECT_EQ(ReadRunFile("KorSync.status", 4, &text), kErrorInvalidData);
  // No temporary is left beside it.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "run")) {
    (void)entry;
    ++files;
  }
  // Only KorSync.status remains in run after two replacements.
  EXPECT_EQ(files, 1u);
}

TEST_F(RunFilesTest, ALinkInTheFilesPlaceIsNeverFollowed) {
  const fs::path outside = root_ / "outside";
  std::ofstream(outside) << "keep";
  fs::create_directories(root_ / "run");
  fs::create_symlink(outside, root_ / "run" / "KorSync.status");
  std::string text;
  EXPECT_NE(ReadRunFile("KorSync.status", 1024, &text), kErrorSuccess);
  // Replacing renames a regular file over the link itself, so outside keeps its text.
  ASSERT_EQ(ReplaceRunFile("KorSync.status", "state=idle\n"), kErrorSuccess);
  EXPECT_FALSE(fs::is_symlink(root_ / "run" / "KorSync.status"));
  std::ifstream in(outside);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

}  // namespace
}  // namespace korvex::posix
