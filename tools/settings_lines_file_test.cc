/*
 * Tests SettingsLinesFile against the POSIX file system under a temporary machine root. The cases
 * are a missing file and folder, the bytes Store writes, the two decodings of the same UTF-8
 * bytes, and a name that exists but cannot be read. Each object is built from kDataFolder, and its
 * files are checked through data_, the same folder seen from the host.
 */
#include "tools/settings_lines_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/posix/posix_file_system.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Decoding = SettingsLinesFile::Decoding;

constexpr wchar_t kDataFolder[] = L"C:\\ProgramData\\Korvex\\ZUV\\";

class SettingsLinesFileTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    fs::create_directories(root_ / "drive_c");
    // data_ is the host path of kDataFolder under root_; the folder itself is not made here, so
    // each test starts with it missing.
    data_ = root_ / "drive_c" / "ProgramData" / "Korvex" / "ZUV";
    files_ = posix::NewPosixFileSystem(nullptr);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(data_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path data_;
  std::unique_ptr<FileSystem> files_;
};

// A missing file and a missing data folder read as empty; storing makes
// the folder and writes UTF-16LE with its mark and CR LF line ends.
TEST_F(SettingsLinesFileTest, MissingReadsEmptyAndStoringMakesTheFolder) {
  SettingsLinesFile file(*files_, kDataFolder, L"histMax.txt",
                         Decoding::kSettings);
  ASSERT_TRUE(file.Load());
  EXPECT_THAT(file.Lines(), IsEmpty());
  ASSERT_TRUE(file.Store({L"E:\t3", L"J\u00FCrgen"}));
  // Expected bytes: the mark FF FE, then every line in UTF-16LE followed by CR LF, the last line
  // included.
  EXPECT_EQ(Read("histMax.txt"),
            "\xFF\xFE" + EncodeUtf16Le(L"E:\t3\r\n"
                                       L"J\u00FCrgen\r\n"));
  SettingsLinesFile again(*files_, kDataFolder, L"histMax.txt",
                          Decoding::kSettings);
  ASSERT_TRUE(again.Load());
  EXPECT_THAT(again.Lines(), ElementsAre(L"E:\t3", L"J\u00FCrgen"));
}

// UTF-8 reads as UTF-8 only where people write the file by hand.
TEST_F(SettingsLinesFileTest, HandWrittenFilesReadUtf8) {
  fs::create_directories(data_);
  // The bytes hold an empty CR LF line and an empty LF line, both dropped, a line of two spaces,
  // which is kept, and a last line "b" with no line end.
  std::ofstream(data_ / "x.txt", std::ios::binary)
      << "J\xC3\xBCrgen\r\n\r\n\n  \nb";
  SettingsLinesFile hand(*files_, kDataFolder, L"x.txt",
                         Decoding::kHandWritten);
  ASSERT_TRUE(hand.Load());
  EXPECT_THAT(hand.Lines(), ElementsAre(L"J\u00FCrgen", L"  ", L"b"));
  SettingsLinesFile settings(*files_, kDataFolder, L"x.txt",
                             Decoding::kSettings);
  ASSERT_TRUE(settings.Load());
  // Read as ANSI, the two UTF-8 bytes of ü become two characters.
  EXPECT_THAT(settings.Lines(), ElementsAre(L"J\u00C3\u00BCrgen", L"  ", L"b"));
}

TEST_F(SettingsLinesFileTest, AFileThatCannotBeReadFailsToLoad) {
  // A directory with the file's name exists but cannot be read as a file, so Load must fail
  // instead of reading it as empty.
  fs::create_directories(data_ / "x.txt");
  SettingsLinesFile file(*files_, kDataFolder, L"x.txt", Decoding::kSettings);
  EXPECT_FALSE(file.Load());
  EXPECT_NE(file.last_error(), kErrorSuccess);
}

}  // namespace
}  // namespace korvex
