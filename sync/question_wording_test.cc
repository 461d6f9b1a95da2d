/*
 * Checks WordQuestion's whole text for each of the four question switches, the setup switch and an
 * unknown switch. Each case gives a switch, a folder and the exact lines expected. Leading blanks
 * in most switches check that the switch is trimmed before it is matched or quoted.
 */
#include "sync/question_wording.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

// The two replace cases differ only in which side is new, and the two add cases only in which side
// lacks the file.
TEST(QuestionWordingTest, EachQuestionInItsDialogsWordsWithItsFolder) {
  struct Case {
    std::wstring_view switch_text;
    std::wstring_view folder;
    std::wstring text;
  };
  // Switch 1 is the PC file newer, 2 the drive file newer, 3 a drive file missing on the PC and 4
  // a PC file missing on the drive. Switch 5 is none of them and is quoted without its blank. The
  // setup case's empty folder does not appear, since that text has no folder line.
  const Case cases[] = {
      {L" -syncreplace 1", L"C:\\Data",
       L"Confirm Replace\n"
       L"Do you want to replace older file with newer version?\n"
       L"New: the file on the computer\n"
       L"Old: its copy on the drive\n"
       L"Folder: C:\\Data\n"
       L"Yes copies the file, No leaves it; All keeps the answer for every "
       L"later question about a newer file, in both directions.\n"},
      {L"-syncreplace 2", L"E:\\KorSync\\TS_KS_W\\Data",
       L"Confirm Replace\n"
       L"Do you want to replace older file with newer version?\n"
       L"New: the file on the drive\n"
       L"Old: its copy on the computer\n"
       L"Folder: E:\\KorSync\\TS_KS_W\\Data\n"
       L"Yes copies the file, No leaves it; All keeps the answer for every "
       L"later question about a newer file, in both directions.\n"},
      {L" -syncreplace 3", L"E:\\KorSync\\TS_KS_W_MYDOC",
       L"Confirm Add\n"
       L"Do you want to include this file in sync operation?\n"
       L"A file on the drive has no copy on the computer.\n"
       L"Folder: E:\\KorSync\\TS_KS_W_MYDOC\n"
       L"Yes copies the file, No leaves it; All keeps the answer for every "
       L"later question about a missing file, in both directions.\n"},
      {L" -syncreplace 4", L"C:\\Data",
       L"Confirm Add\n"
       L"Do you want to include this file in sync operation?\n"
       L"A file on the computer has no copy on the drive.\n"
       L"Folder: C:\\Data\n"
       L"Yes copies the file, No leaves it; All keeps the answer for every "
       L"later question about a missing file, in both directions.\n"},
      {L" -syncdest", L"",
       L"KorSync\n"
       L"First-time setup: the manager application asks which folders of "
       L"this computer to sync with the drive.\n"},
      {L" -syncreplace 5", L"C:\\Data",
       L"The manager application was started with \"-syncreplace 5\".\n"},
  };
  // Each case compares the full text, so any change in wording, line order or a final "\n" fails
  // it.
  for (const Case& c : cases) {
    EXPECT_EQ(WordQuestion(c.switch_text, c.folder), c.text);
  }
}

}  // namespace
}  // namespace korvex
