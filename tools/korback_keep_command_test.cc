/*
 * Tests korback keep at two levels. WithHistoryMax is checked on lists of lines. The whole command
 * is run through the settings fixture, checking the histMax.txt it leaves and what it prints. The
 * cases within one test run in order against the same data folder, so each expected file includes
 * the lines that earlier cases wrote.
 */
#include "tools/korback_keep_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/korback_settings_test_fixture.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::wstring>;

// Each case starts from its own list and sets E: to 3.
TEST(WithHistoryMaxTest, TheFirstLineOfTheDriveIsTheOneReplaced) {
  struct Case {
    Lines before;
    Lines after;
  };
  const Case cases[] = {
      {{}, {L"E:\t3"}},
      {{L"F:\t9"}, {L"F:\t9", L"E:\t3"}},
      {{L"E:\t9", L"F:\t2"}, {L"E:\t3", L"F:\t2"}},
      // The service reads the first line of a drive; later ones go.
      {{L"F:\t2", L"E:\t9", L"E:\t4"}, {L"F:\t2", L"E:\t3"}},
      // Lines without a TAB, or of another key, stay.
      {{L"junk", L"E:x\t1", L"e:\t1"},
       {L"junk", L"E:x\t1", L"e:\t1", L"E:\t3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithHistoryMax(c.before, L"E:", 3), c.after);
  }
}

class KorbackKeepTest : public testing::KorbackSettingsTest {
 protected:
  std::string HistMax() const { return DataFile("histMax.txt"); }
};

// The expected file grows from case to case. "SER1" resolves to E: and "UUID=abcd" to G:, and each
// later case for E: or G: replaces that drive's line in place.
TEST_F(KorbackKeepTest, EachFormOfDriveKeysItsLetter) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::wstring file;
  };
  const Case cases[] = {
      {{L"keep", L"3", L"E:"}, L"E:\t3\r\n"},
      {{L"keep", L"4", L"e"}, L"E:\t4\r\n"},
      {{L"keep", L"7", L"SER1"}, L"E:\t7\r\n"},
      {{L"keep", L"2", L"UUID=abcd"}, L"E:\t7\r\nG:\t2\r\n"},
      {{L"keep", L"100", L"G:"}, L"E:\t7\r\nG:\t100\r\n"},
      {{L"keep", L"1", L"E"}, L"E:\t1\r\nG:\t100\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.arguments[1]));
    ASSERT_EQ(Korback(c.arguments), 0) << err_.str();
    EXPECT_EQ(HistMax(), Utf16(c.file));
  }
  // With no argument, the listing shows both drives, then the default for every other drive.
  ASSERT_EQ(Korback({L"keep"}), 0);
  EXPECT_EQ(out_.str(),
            "Drive E: keeps 1 level: the backup only, no older version\n"
            "Drive G: keeps 100 levels: the backup and up to 99 older "
            "versions (History\\Level2 to History\\Level100)\n"
            "Every other drive keeps 5 levels: the backup and up to 4 older "
            "versions (History\\Level2 to History\\Level5) (the default).\n");
}

// Without a drive: every drive that the backup set backs up to now.
TEST_F(KorbackKeepTest, WithoutADriveEveryDriveOfTheBackupSet) {
  // Only lines that resolve to an attached drive count: SER1 and E: both give E:, G: gives G:, and
  // NOPE gives nothing. E: comes first because it is the first drive resolved.
  std::filesystem::create_directories(root_ / "home");
  const std::wstring home = Windows(root_ / "home");
  PutDataFile("KorBackConfig.txt",
              EncodeUtf8(home + L"\tSER1\\Korvex backup\\PC1\\Z\\x\n" + home +
                         L"\tG:\\Korvex backup\\PC1\\Z\\x\n" + home +
                         L"\tE:\\Korvex backup\\PC1\\Z\\y\n" + home +
                         L"\tNOPE\\Korvex backup\n"));
  ASSERT_EQ(Korback({L"keep", L"3"}), 0) << err_.str();
  EXPECT_EQ(HistMax(), Utf16(L"E:\t3\r\nG:\t3\r\n"));
}

// The file is put once, and every case must fail and leave it as it was put.
TEST_F(KorbackKeepTest, RefusedInputChangesNothing) {
  PutDataFile("histMax.txt", "E:\t5\r\n");
  struct Case {
    std::vector<std::wstring> arguments;
    std::string says;
  };
  const Case cases[] = {
      {{L"keep", L"0", L"E:"}, "\"0\" is no number of levels: write 1 to 100"},
      {{L"keep", L"101", L"E:"}, "is no number of levels"},
      {{L"keep", L"three", L"E:"}, "is no number of levels"},
      {{L"keep", L"-3", L"E:"}, "is no number of levels"},
      {{L"keep", L"3", L"NOPE"}, "\"NOPE\" is no drive"},
      {{L"keep", L"3", L"E:\\Korvex backup"}, "is no drive"},
      {{L"keep", L"3", L"UUID=ffff"}, "gives the file system"},
      {{L"keep", L"3", L"E:", L"G:"}, "at most one drive"},
      // The backup set names no drive.
      {{L"keep", L"3"}, "backs up to no drive that is attached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(Korback(c.arguments), 2);
    EXPECT_NE(err_.str().find(c.says), std::string::npos) << err_.str();
    EXPECT_EQ(HistMax(), "E:\t5\r\n");
  }
}

}  // namespace
}  // namespace korvex
