#include "tools/backup_set_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "backup_service/backup_set_file.h"
#include "tools/korback_settings_test_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

class BackupSetCheckTest : public testing::KorbackSettingsTest {
 protected:
  void SetUp() override {
    KorbackSettingsTest::SetUp();
    ann_ = root_ / "home" / "ann";
    fs::create_directories(ann_);
    std::ofstream(root_ / "home" / "notes.txt") << "n";
    fs::create_directory_symlink(ann_, root_ / "home" / "link");
  }

  LineState Check(const std::wstring& line) {
    const BackupSetView view = ReadBackupSetView(
        line + L"\n", ScanningSerialResolver(DriveLocator(Drives())));
    EXPECT_EQ(view.items.size(), 1u);
    if (view.items.empty()) return {};
    return CheckBackupSetItem(view.items[0], Context());
  }

  fs::path ann_;
};

// Each line as the service reads it: backed up, backed up without history,
// or skipped, with the reason and, where there is one, what to write
// instead. Lines written the Linux way are among the skipped ones.
TEST_F(BackupSetCheckTest, EachLineSaysWhatTheServiceDoesWithIt) {
  using enum LineVerdict;
  const std::wstring ann = Windows(ann_);
  const std::wstring linux_ann = DecodeUtf8(ann_.string());
  const std::wstring layout = L"E:\\Korvex backup\\PC1\\Z" + Below(ann_);
  struct Case {
    std::wstring line;
    LineVerdict verdict;
    std::wstring says;
    std::wstring instead;
  };
  const Case cases[] = {
      {ann + L"\t" + layout, kOk, L"backs up to " + layout, L""},
      {ann + L"\tSER1\\Korvex backup\\PC1\\Z" + Below(ann_), kOk,
       L"backs up to " + layout + L" (drive SER1)", L""},
      // Written the Linux way.
      {linux_ann + L"\t" + layout, kSkipped, L"is a Linux path", ann},
      {L"Z:" + linux_ann + L"\t" + layout, kSkipped,
       L"has \"/\" between its folders", ann},
      {ann + L"  " + layout, kSkipped,
       L"no TAB between the source and the destination (blanks do not "
       L"separate them)",
       L""},
      {ann + L"\t" + DecodeUtf8((root_ / "drive_e" / "x").string()), kSkipped,
       L"is a Linux path, which the service takes for the serial number",
       L"E:\\x"},
      {ann + L"\tSER1/Korvex backup/PC1", kSkipped,
       L"takes \"SER1/Korvex backup/PC1\" for the serial number",
       L"SER1\\Korvex backup\\PC1"},
      {L"Z:/home\tE:/Korvex backup", kSkipped, L"has \"/\" between",
       L"Z:\\home"},
      // Only a serial number, or no backslash after the letter.
      {ann + L"\tSER1", kSkipped,
       L"only the serial number \"SER1\", which the service reads as "
       L"\"E:SER1\"",
       L"SER1\\Korvex backup\\PC1\\Z" + Below(ann_)},
      {ann + L"\tE:Backups", kSkipped, L"has no backslash after its drive",
       layout},
      // Above the backup root: backed up, but every change fails.
      {ann + L"\tE:", kProblem, L"above its backup root", layout},
      {ann + L"\tSER1\\Backups", kProblem,
       L"above its backup root \"E:\\Backups\\PC1\"",
       L"SER1\\Backups\\PC1\\Z" + Below(ann_)},
      // Sources that are not there, or no folder.
      {ann + L"\\gone\t" + layout, kSkipped, L"does not exist", L""},
      {Windows(root_ / "home" / "notes.txt") + L"\t" + layout, kSkipped,
       L"is a file", L""},
      {Windows(root_ / "home" / "link") + L"\t" + layout, kSkipped,
       L"is a symbolic link", L""},
      {L"Data\tE:", kSkipped, L"is not a full path", L""},
      {L"C:\\Da?ta\tE:", kSkipped, L"is no valid path", L""},
      // Destinations the service does not reach.
      {ann + L"\tNOPE\\x", kSkipped, L"serial number \"NOPE\"", L""},
      {ann + L"\tFATONLY\\x", kSkipped, L"serial number \"FATONLY\"", L""},
      {ann + L"\t\\\\nas\\backup\\PC1", kSkipped, L"is a share", L""},
      {ann + L"\tQ:\\Korvex backup\\PC1\\Z", kSkipped,
       L"the destination drive Q: is not there", L""},
      {ann + L"\tE:\\a?b", kSkipped, L"is no valid path", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.line));
    const LineState state = Check(c.line);
    EXPECT_EQ(state.verdict, c.verdict) << EncodeUtf8(state.reason);
    EXPECT_NE(state.reason.find(c.says), std::wstring::npos)
        << EncodeUtf8(state.reason);
    EXPECT_EQ(state.instead, c.instead);
  }
}

// The first line keeps its leading blanks, which make its source no path.
TEST_F(BackupSetCheckTest, LeadingBlanksOfTheFirstLine) {
  const LineState state = Check(L"  C:\\Data\tE:");
  EXPECT_EQ(state.verdict, LineVerdict::kSkipped);
  EXPECT_NE(state.reason.find(L"starts with blanks"), std::wstring::npos);
  EXPECT_EQ(state.instead, L"C:\\Data");
}

}  // namespace
}  // namespace korvex
