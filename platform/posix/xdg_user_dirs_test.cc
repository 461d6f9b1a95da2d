#include "platform/posix/xdg_user_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/testing/machine_root_test.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;

TEST(UserDirsEntryTest, ReadsTheValueAsXdgUserDirDoes) {
  const struct {
    const char* text;
    std::optional<std::string> folder;
  } kCases[] = {
      {"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ann/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "/home/ann/Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers"},
      // "$HOME/" alone is the home itself.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/ann/"},
      // Blanks around the name and the '=', comments, other entries.
      {"# XDG_DOCUMENTS_DIR=\"/x\"\n\t XDG_DOCUMENTS_DIR = \"$HOME/a b\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
       "/home/ann/a b"},
      // A backslash keeps the next character; the value ends at a quote.
      {"XDG_DOCUMENTS_DIR=\"$HOME/say \\\"hi\\\" \\\\ x\"\n",
       "/home/ann/say \"hi\" \\ x"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\" trailing\n", "/home/ann/a"},
      // The last line that gives one counts; lines that give none do not.
      {"XDG_DOCUMENTS_DIR=\"$HOME/one\"\nXDG_DOCUMENTS_DIR=\"$HOME/two\"\n"
       "XDG_DOCUMENTS_DIR=\"relative\"\n",
       "/home/ann/two"},
      // Not an entry: unquoted, other variables, a relative path, $HOME
      // without its slash, a longer name.
      {"XDG_DOCUMENTS_DIR=$HOME/Documents\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$USER/Documents\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"Documents\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"/x\"\nMY_XDG_DOCUMENTS_DIR=\"/y\"\n",
       std::nullopt},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(FindUserDirsEntry(test.text, "DOCUMENTS", "/home/ann"),
              test.folder);
  }
  // A zero byte ends the line, as it does for a C reader.
  const char kWithZero[] = "XDG_DOCUMENTS_DIR=\"/a\0b\"\n";
  const std::string with_zero(kWithZero, sizeof kWithZero - 1);
  EXPECT_EQ(FindUserDirsEntry(with_zero, "DOCUMENTS", "/home/ann"), "/a");
}

class DocumentsFolderOfHomeTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    home_ = (root_ / "home" / "ann").string();
    fs::create_directories(fs::path(home_) / ".config");
  }

  void WriteUserDirs(const std::string& text) {
    std::ofstream(fs::path(home_) / ".config" / "user-dirs.dirs",
                  std::ios::binary)
        << text;
  }

  std::string home_;
  const uint32_t me_ = ::geteuid();
  const uint32_t someone_else_ = ::geteuid() + 4242;
};

TEST_F(DocumentsFolderOfHomeTest, TakesTheEntryElseDocumentsInTheHome) {
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), home_ + "/Documents");
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Papers/./2024/\"\n");
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), home_ + "/Papers/2024");
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), home_);
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/../bob/x\"\n");
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), (root_ / "home/bob/x").string());
  WriteUserDirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), home_ + "/Documents");
  EXPECT_EQ(DocumentsFolderOfHome((root_ / "nobody-here").string(), me_),
            (root_ / "nobody-here/Documents").string());
}

TEST_F(DocumentsFolderOfHomeTest, ALinkIsFollowedOnlyForTheFilesOwnAccount) {
  const fs::path elsewhere = root_ / "planted";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "dirs", std::ios::binary)
      << "XDG_DOCUMENTS_DIR=\"/etc\"\n";
  // The file itself a link, and .config a link to a folder holding it.
  fs::create_symlink(elsewhere / "dirs",
                     fs::path(home_) / ".config" / "user-dirs.dirs");
  EXPECT_EQ(DocumentsFolderOfHome(home_, someone_else_), home_ + "/Documents");
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), "/etc");

  fs::remove_all(fs::path(home_) / ".config");
  fs::copy_file(elsewhere / "dirs", elsewhere / "user-dirs.dirs");
  fs::create_directory_symlink(elsewhere, fs::path(home_) / ".config");
  EXPECT_EQ(DocumentsFolderOfHome(home_, someone_else_), home_ + "/Documents");
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), "/etc");
}

TEST_F(DocumentsFolderOfHomeTest, OnlyASmallRegularFileIsRead) {
  // A FIFO would block a reader that waits for a writer: it is not read.
  const fs::path file = fs::path(home_) / ".config" / "user-dirs.dirs";
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), home_ + "/Documents");
  EXPECT_EQ(DocumentsFolderOfHome(home_, someone_else_), home_ + "/Documents");
  fs::remove(file);
  WriteUserDirs(std::string(64 * 1024, '#') +
                "\nXDG_DOCUMENTS_DIR=\"$HOME/Big\"\n");
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), home_ + "/Documents");
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(DocumentsFolderOfHome(home_, me_), home_ + "/Documents");
}

}  // namespace
}  // namespace korvex::posix
