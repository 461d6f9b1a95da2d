/*
 * Checks that ManagerCommand joins and trims the install path, and checks FindManagerProgram
 * against real folder contents under a test machine root, rebuilding the program's folder for each
 * case.
 */
#include "sync/manager_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "platform/testing/machine_root_test.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kCommand[] = L"C:\\Korvex\\ManagerApp\\KorUtilities.exe";

TEST(ManagerCommandTest, TheInstallPathWithTheProgramWithoutTheBlank) {
  EXPECT_EQ(ManagerCommand(L"C:\\Korvex\\"), kCommand);
  // An empty install path leaves only the program path, with its trailing blank trimmed.
  EXPECT_EQ(ManagerCommand(L""), L"ManagerApp\\KorUtilities.exe");
}

class FindManagerProgramTest : public korvex::testing::MachineRootTest {};

// The folder's entries -> the program started.
TEST_F(FindManagerProgramTest, TheFileNameIsMatchedWithoutRegardToCase) {
  // files and folders are the entries created in the program's folder; program is the result
  // expected for kCommand.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::wstring program;
  };
  const std::wstring folder = L"C:\\Korvex\\ManagerApp\\";
  const Case cases[] = {
      {"the name as it stands",
       {"KorUtilities.exe", "korutilities.exe"},
       {},
       kCommand},
      {"the monitor's spelling",
       {"korutilities.exe"},
       {},
       folder + L"korutilities.exe"},
      {"the host's program without .exe",
       {"korutilities"},
       {},
       folder + L"korutilities"},
      {"the full name before the bare one",
       {"KORUTILITIES", "KORUTILITIES.EXE"},
       {},
       folder + L"KORUTILITIES.EXE"},
      {"among spellings, the first in text order",
       {"korutilities", "KorUtilities"},
       {},
       folder + L"KorUtilities"},
      {"a folder of that name is no program", {}, {"korutilities"}, kCommand},
      {"another name", {"korutilities.exe.old", "KorUtil.exe"}, {}, kCommand},
      {"an empty folder", {}, {}, kCommand},
  };
  std::unique_ptr<FileSystem> files = posix::NewPosixFileSystem(nullptr);
  const fs::path manager_app = root_ / "drive_c" / "Korvex" / "ManagerApp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied and recreated each time, so that one case's entries cannot satisfy
    // another.
    fs::remove_all(manager_app);
    fs::create_directories(manager_app);
    for (const std::string& name : c.files) {
      // Only an entry's name, and that it is not a directory, matter to the lookup; the contents
      // are never read.
      std::ofstream(manager_app / name) << "#!/bin/sh\n";
    }
    for (const std::string& name : c.folders) {
      fs::create_directories(manager_app / name);
    }
    EXPECT_EQ(FindManagerProgram(*files, kCommand), c.program);
  }
  // Without the folder the command stays as it is, and its start fails.
  fs::remove_all(manager_app);
  // Without the folder, the exact file does not exist and the folder cannot be listed, so the
  // command comes back unchanged.
  EXPECT_EQ(FindManagerProgram(*files, kCommand), kCommand);
}

}  // namespace
}  // namespace korvex
