/*
 * Drives korback set through the fixture's Korback(), which parses the arguments and runs them
 * against a private machine root, then checks the text in out_ and err_ and the exact bytes of
 * KorBackConfig.txt in the data folder. The expected file is UTF-16LE with a byte-order mark and
 * CRLF line ends (Utf16 and Line), so any byte the command changes shows up in a comparison. SetUp
 * adds two host folders, ann and bob, under root_/home for the add cases.
 */
#include "tools/korback_set_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/korback_settings_test_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

class KorbackSetTest : public testing::KorbackSettingsTest {
 protected:
  void SetUp() override {
    KorbackSettingsTest::SetUp();
    ann_ = root_ / "home" / "ann";
    bob_ = root_ / "home" / "bob";
    fs::create_directories(ann_);
    fs::create_directories(bob_);
  }
  // The host path as a user types it, with slashes; Windows() gives the same folder as "Z:\...".
  std::wstring Linux(const fs::path& path) const {
    return DecodeUtf8(path.string());
  }
  // The line the set gets for `source`: the source, a tab, then the destination `drive` + "\Korvex
  // backup\PC1\Z" + the source below Z:, ending in CRLF. E.g. SER1 and Z:\t\home\ann give
  // "Z:\t\home\ann<TAB>SER1\Korvex backup\PC1\Z\t\home\ann\r\n"; a serial stays as typed, not as
  // its letter.
  std::wstring Line(const fs::path& source, std::wstring_view drive) const {
    return Windows(source) + L"\t" + std::wstring(drive) +
           L"\\Korvex backup\\PC1\\Z" + Below(source) + L"\r\n";
  }

  fs::path ann_, bob_;
};

TEST_F(KorbackSetTest, AddListAndRemove) {
  // A host path with a serial and, next, a Windows path with a letter are both taken, and the
  // lines are numbered in the order they are added.
  ASSERT_EQ(Korback({L"set", L"add", Linux(ann_), L"SER1"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("Added line 1: "), std::string::npos);
  ASSERT_EQ(Korback({L"set", L"add", Windows(bob_), L"E:"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("Added line 2: "), std::string::npos);
  EXPECT_EQ(DataFile("KorBackConfig.txt"),
            Utf16(Line(ann_, L"SER1") + Line(bob_, L"E:")));

  ASSERT_EQ(Korback({L"set"}), 0);
  const std::string list = out_.str();
  EXPECT_NE(list.find("  1  " + EncodeUtf8(Windows(ann_)) + " -> SER1\\"),
            std::string::npos)
      << list;
  // SER1 is the E: volume in the fixture, so either line may report this state.
  EXPECT_NE(list.find("     ok: backs up to E:\\Korvex backup\\PC1\\Z"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("2 lines: 2 ok, 0 skipped."), std::string::npos) << list;

  ASSERT_EQ(Korback({L"set", L"remove", L"1"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("Removed line 1: " + EncodeUtf8(Windows(ann_))),
            std::string::npos);
  EXPECT_EQ(DataFile("KorBackConfig.txt"), Utf16(Line(bob_, L"E:")));
}

// A file written by hand keeps every line as the service reads it when a
// line is added: the UTF-8 name, the skip line, the line that is skipped.
TEST_F(KorbackSetTest, AddingKeepsTheLinesWrittenByHand) {
  // The name is given as UTF-8 bytes so that the hand-written lines name a folder that exists.
  fs::create_directories(root_ / "home" / "J\xC3\xBCrgen");
  // Written as UTF-8 without a byte-order mark and with LF ends: a blank before the first tab, a
  // third field "1" on the second line, and a third line split by blanks instead of a tab. After
  // the add, only the blank before the tab is gone, and the file is UTF-16 with CRLF.
  PutDataFile("KorBackConfig.txt",
              EncodeUtf8(Windows(root_ / "home") + L"\\J\u00FCrgen \tE:\n" +
                         Windows(root_ / "home") +
                         L"\\J\u00FCrgen\\tmp\tE:\t1\n"
                         L"/home/ann  SER1\n"));
  ASSERT_EQ(Korback({L"set", L"add", Linux(ann_), L"SER1"}), 0) << err_.str();
  EXPECT_EQ(DataFile("KorBackConfig.txt"),
            Utf16(Windows(root_ / "home") + L"\\J\u00FCrgen\tE:\r\n" +
                  Windows(root_ / "home") + L"\\J\u00FCrgen\\tmp\tE:\t1\r\n" +
                  L"/home/ann  SER1\r\n" + Line(ann_, L"SER1")));
  ASSERT_EQ(Korback({L"set"}), 0);
  EXPECT_NE(
      out_.str().find("leaves out: " + EncodeUtf8(Windows(root_ / "home")) +
                      "\\J\xC3\xBCrgen\\tmp"),
      std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("3 lines: 1 ok, 1 skipped, 1 with a problem."),
            std::string::npos)
      << out_.str();
}

// Refused input says why, exits 2 and leaves the file byte for byte.
TEST_F(KorbackSetTest, RefusedInputChangesNothing) {
  // The exact bytes that every refused case is compared against afterwards.
  const std::string before = Utf16(Line(ann_, L"SER1"));
  PutDataFile("KorBackConfig.txt", before);
  struct Case {
    std::vector<std::wstring> arguments;
    std::string says;
  };
  // One case for each refusal: a missing source, a relative path, an unknown serial, a letter that
  // is not mounted, a share, a line already there, a missing destination, remove past the end,
  // zero or not a number, and an unknown word.
  const Case cases[] = {
      {{L"set", L"add", Linux(root_ / "home" / "gone"), L"SER1"},
       "does not exist"},
      {{L"set", L"add", L"home/ann", L"SER1"}, "is not a full path"},
      {{L"set", L"add", Linux(ann_), L"NOPE"}, "serial number \"NOPE\""},
      {{L"set", L"add", Linux(ann_), L"Q:"}, "the drive Q: is not there"},
      {{L"set", L"add", Linux(ann_), L"\\\\nas\\backup"}, "is a share"},
      {{L"set", L"add", Linux(ann_), L"SER1"}, "already"},
      {{L"set", L"add", Linux(ann_)}, "set takes nothing"},
      {{L"set", L"remove", L"2"},
       "there is no line 2: korback set lists "
       "lines 1 to 1"},
      {{L"set", L"remove", L"0"}, "there is no line 0"},
      {{L"set", L"remove", L"one"}, "there is no line one"},
      {{L"set", L"drop", L"1"}, "set takes nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(Korback(c.arguments), 2);
    EXPECT_NE(err_.str().find(c.says), std::string::npos) << err_.str();
    EXPECT_EQ(DataFile("KorBackConfig.txt"), before);
  }
}

TEST_F(KorbackSetTest, AFileThatCannotBeReplacedStaysAsItWas) {
  // A directory stands where the file is replaced, so the write fails; that exits 5 and leaves the
  // directory in place.
  fs::create_directories(data_ / "KorBackConfig.txt");
  EXPECT_EQ(Korback({L"set", L"add", Linux(ann_), L"SER1"}), 5);
  EXPECT_NE(err_.str().find("cannot"), std::string::npos) << err_.str();
  EXPECT_TRUE(fs::is_directory(data_ / "KorBackConfig.txt"));
}

TEST_F(KorbackSetTest, EmptyOrMissingSetSaysHowToAdd) {
  // Three contents without an entry: no bytes, only the UTF-16LE byte-order mark, and only blanks
  // and line ends; a missing file follows after the loop.
  for (const char* bytes : {"", "\xFF\xFE", "\r\n \t\r\n"}) {
    PutDataFile("KorBackConfig.txt", bytes);
    ASSERT_EQ(Korback({L"set"}), 0);
    EXPECT_NE(out_.str().find("is empty. Add a folder with: korback set add"),
              std::string::npos);
  }
  fs::remove(data_ / "KorBackConfig.txt");
  ASSERT_EQ(Korback({L"set"}), 0);
  EXPECT_NE(out_.str().find("is empty"), std::string::npos);
}

// After a backup: the lines skipped, and a failure when nothing was backed
// up at all.
TEST(ReportSkippedLinesTest, EverySkippedLineFailsTheRun) {
  struct Case {
    SkippedLines skipped;
    int code;
    int result;
    bool nothing_backed_up;
  };
  // With 2 entries and one skipped, the code is kept; with 1 entry skipped, 0 becomes 1 and a code
  // that is already nonzero (1 or 4) is kept, with "Nothing was backed up" printed each time; no
  // skipped lines prints nothing, even with 0 entries.
  const Case cases[] = {
      {{2, {L"1  x -> y\n     why"}}, 0, 0, false},
      {{1, {L"1  x -> y\n     why"}}, 0, 1, true},
      {{1, {L"1  x -> y\n     why"}}, 1, 1, true},
      {{1, {L"1  x -> y\n     why"}}, 4, 4, true},
      {{0, {}}, 0, 0, false},
      {{3, {}}, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(ReportSkippedLines(c.skipped, out, c.code), c.result);
    EXPECT_EQ(out.str().find("1  x -> y\n     why") != std::string::npos,
              !c.skipped.lines.empty());
    EXPECT_EQ(out.str().find("Nothing was backed up") != std::string::npos,
              c.nothing_backed_up);
  }
}

}  // namespace
}  // namespace korvex
