#include "backup_service/backup_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands for the attached drives: the drive with serial number "SER123"
// has its NTFS volume at F:. Like a destination's own parsing, the drive
// text ends at the first backslash from the third character on.
std::wstring FakeResolve(const std::wstring& destination) {
  std::wstring drive = destination.substr(0, destination.find(L'\\', 2));
  return drive == L"SER123" ? L"F:" : drive;
}

struct ReadResult {
  BackupSetCode code;
  std::wstring source;
  std::wstring destination;
  std::vector<std::wstring> skip_list;
};

// Reads a whole file the way a backup run does: an entry at the cursor,
// then one line on, until no line follows.
std::vector<ReadResult> ReadAll(std::wstring_view raw) {
  std::wstring text = NormaliseBackupSet(raw);
  std::vector<ReadResult> results;
  size_t cursor = 0;
  do {
    BackupSetEntry entry;
    BackupRoot root;
    BackupSetCode code =
        ReadBackupSetEntry(text, &cursor, FakeResolve, &entry, &root);
    results.push_back(
        {code, code == BackupSetCode::kSuccess ? root.source : entry.source,
         entry.destination, root.skip_list});
    size_t end = text.find(L'\n', cursor);
    if (end == std::wstring::npos) break;
    cursor = end + 1;
  } while (cursor < text.size());
  return results;
}

TEST(NormaliseBackupSetTest, LinesAndColumnsComeOutClean) {
  struct Case {
    std::wstring in;
    std::wstring out;
  };
  const Case cases[] = {
      {L"C:\\a\tE:\\b", L"C:\\a\tE:\\b\n"},
      {L"C:\\a \t  E:\\b  \r\n  D:\\x\tE:\r\n", L"C:\\a\tE:\\b\nD:\\x\tE:\n"},
      // No line end precedes the first line: its blanks stay.
      {L"  C:\\a\tE:", L"  C:\\a\tE:\n"},
      {L"a\t\t\tb\n\n\r\n\nc", L"a\tb\nc\n"},
      {L"a \t b", L"a\tb\n"},
      {L"a  b", L"a  b\n"},
      {L"\t a\n\t b \t", L"\ta\nb\n"},
      {std::wstring(L"a\0b", 3), L"a\nb\n"},
      {L"\uFEFFa\uFFFEb\uFEFEc\uFFFFd", L"\na\nb\nc\nd\n"},
      // Only UTF-16 code units are marks; this character is not one.
      {L"\U0001FEFEx", L"\U0001FEFEx\n"},
      {L"", L"\n"},
      {L" \t \r\n \t", L"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormaliseBackupSet(c.in), c.out) << "input: " << c.in;
  }
}

TEST(ReadBackupSetEntryTest, EntryLines) {
  using enum BackupSetCode;
  struct Case {
    std::wstring line;
    BackupSetCode code;
    std::wstring source;
    std::wstring destination;
  };
  const Case cases[] = {
      {L"C:\\Data\tE:\\Backup", kSuccess, L"C:\\Data", L"E:\\Backup"},
      {L"C:\\Data \t E:\\Backup ", kSuccess, L"C:\\Data", L"E:\\Backup"},
      {L"C:\\\tE:\\", kSuccess, L"C:", L"E:"},
      {L"C:\\Data\\\\\tE:\\Backup\\\\", kSuccess, L"C:\\Data", L"E:\\Backup"},
      // A third column is not part of the destination.
      {L"C:\\Data\tE:\\Backup\t1", kSuccess, L"C:\\Data", L"E:\\Backup"},
      {L"C:\\Data\tSER123\\Backups\\PC7", kSuccess, L"C:\\Data",
       L"F:\\Backups\\PC7"},
      // Only a serial number: the letter, ":" and the whole serial number.
      {L"C:\\Data\tSER123", kSuccess, L"C:\\Data", L"F:SER123"},
      {L"C:\\Data\tSER123\\", kSuccess, L"C:\\Data", L"F:SER123"},
      {L"C:\\Data\tNOPE99\\Backups", kDriveNotFound, L"C:\\Data", L"NOPE99"},
      // A share is no destination: its server part is no attached drive.
      {L"C:\\Data\t\\\\server\\share\\pc1", kDriveNotFound, L"C:\\Data",
       L"\\\\server"},
      {L"\\\\server\\share\\docs\tE:", kSuccess, L"\\\\server\\share\\docs",
       L"E:"},
      {L"C:\\Data\t\\\\srv\\s", kDriveNotFound, L"C:\\Data", L"\\\\srv"},
      {L"C:\\Data\tE:\\a?b", kInvalidDestination, L"C:\\Data", L""},
      {L"C:\\Da?ta\tE:", kInvalidSource, L"", L""},
      {L"Data\tE:", kInvalidSource, L"", L""},
      {L"  C:\\Data\tE:", kInvalidSource, L"", L""},
      {L"C:\\Data", kNoEntry, L"", L""},
      {L"C:\\Data\nE:\tx", kNoEntry, L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring text = NormaliseBackupSet(c.line);
    size_t cursor = 0;
    BackupSetEntry entry;
    BackupRoot root;
    EXPECT_EQ(ReadBackupSetEntry(text, &cursor, FakeResolve, &entry, &root),
              c.code)
        << c.line;
    EXPECT_EQ(entry.source, c.source) << c.line;
    EXPECT_EQ(entry.destination, c.destination) << c.line;
    if (c.code == kSuccess) {
      EXPECT_EQ(root.source, c.source) << c.line;
    }
  }
}

TEST(ReadBackupSetEntryTest, OddFlagsAreConsumedAndEveryLineIsScanned) {
  auto results = ReadAll(
      L"C:\\Data\tE:\\Backup\n"
      L"C:\\Data\\Temp\tE:\\Backup\t1\n"
      L"C:\\Data\\Cache\tE:\\Backup\t1\n"
      L"C:\\Data\\Music\tE:\\Music\t0\n"
      L"C:\\Data\\Video\tE:\\Video\t1\n"
      L"D:\\Other\tE:\\Backup\n");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].source, L"C:\\Data");
  EXPECT_THAT(results[0].skip_list,
              ElementsAre(L"C:\\Data\\Temp", L"C:\\Data\\Cache",
                          L"C:\\Data\\Music", L"C:\\Data\\Video"));
  // From the first even flag on, the lines are read again as entries.
  EXPECT_EQ(results[1].source, L"C:\\Data\\Music");
  EXPECT_EQ(results[1].destination, L"E:\\Music");
  EXPECT_THAT(results[1].skip_list, IsEmpty());
  EXPECT_EQ(results[2].source, L"C:\\Data\\Video");
  EXPECT_EQ(results[3].source, L"D:\\Other");
  for (const auto& r : results) EXPECT_EQ(r.code, BackupSetCode::kSuccess);
}

TEST(ReadBackupSetEntryTest, ALineOutsideTheSourceEndsTheSkipLines) {
  auto results = ReadAll(
      L"C:\\Data\tE:\n"
      L"D:\\Other\tE:\t1\n"
      L"C:\\Data\\Temp\tE:\t1\n");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_THAT(results[0].skip_list, IsEmpty());
  EXPECT_EQ(results[1].source, L"D:\\Other");
  EXPECT_THAT(results[1].skip_list, IsEmpty());
  EXPECT_EQ(results[2].source, L"C:\\Data\\Temp");
}

// A skip line counts only when its destination lies on the entry's share,
// and an entry's destination is never a share: every drive-letter
// destination counts, none on a share. An entry on a share is refused with
// its server part, and its following lines are read as entries in turn.
TEST(ReadBackupSetEntryTest, SkipLinesMustBeOnTheEntrysShare) {
  auto results = ReadAll(
      L"D:\\Other\tSER123\\Backups\n"
      L"D:\\Other\\Tmp\tSER123\\Backups\t1\n"
      L"D:\\Other\\Old\tE:\\x\t1\n"
      L"D:\\Other\\Net\t\\\\nas\\backup\t1\n"
      L"C:\\Data\t\\\\nas\\backup\\pc1\n"
      L"C:\\Data\\Tmp\t\\\\NAS\\Backup\\pc1\t1\n");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].destination, L"F:\\Backups");
  EXPECT_THAT(results[0].skip_list,
              ElementsAre(L"D:\\Other\\Tmp", L"D:\\Other\\Old"));
  EXPECT_EQ(results[1].code, BackupSetCode::kDriveNotFound);
  EXPECT_EQ(results[1].destination, L"\\\\nas");
  EXPECT_EQ(results[2].code, BackupSetCode::kDriveNotFound);
  EXPECT_EQ(results[2].source, L"C:\\Data\\Tmp");
  EXPECT_EQ(results[2].destination, L"\\\\NAS");
}

TEST(ReadBackupSetEntryTest, FailedEntriesAreSkippedAndReadingGoesOn) {
  auto results = ReadAll(
      L"C:\\Data\tNOPE99\n"
      L"just text\n"
      L"C:\\Docs\tE:\n");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].code, BackupSetCode::kDriveNotFound);
  EXPECT_EQ(results[0].destination, L"NOPE99");
  EXPECT_EQ(results[1].code, BackupSetCode::kNoEntry);
  EXPECT_EQ(results[2].code, BackupSetCode::kSuccess);
  EXPECT_EQ(results[2].source, L"C:\\Docs");
}

TEST(ReadBackupSetEntryTest, StaysInsideTextThatWasNotNormalised) {
  const std::wstring texts[] = {L"", L"C:\\a\tE:", L"C:\\a\tE:\nC:\\a\\b\tE:",
                                L"C:\\a\tE:\nC:\\a\\b\tE:\t",
                                L"C:\\a\tE:\n\n\nC:\\a\\b\tE:\t1"};
  for (const std::wstring& text : texts) {
    for (size_t start = 0; start <= text.size() + 1; ++start) {
      size_t cursor = start;
      BackupSetEntry entry;
      BackupRoot root;
      ReadBackupSetEntry(text, &cursor, FakeResolve, &entry, &root);
      EXPECT_LE(cursor, std::max(start, text.size()));
    }
  }
}

TEST(ReadBackupSetEntryTest, NoResolverMeansNoSerialNumberIsFound) {
  std::wstring text = NormaliseBackupSet(L"C:\\Data\tSER123\\x");
  size_t cursor = 0;
  BackupSetEntry entry;
  BackupRoot root;
  EXPECT_EQ(ReadBackupSetEntry(text, &cursor, nullptr, &entry, &root),
            BackupSetCode::kDriveNotFound);
  EXPECT_EQ(entry.destination, L"SER123\\x");
}

TEST(DestinationShareTest, ShareOfEachForm) {
  EXPECT_EQ(DestinationShare(L"E:\\Backup"), L"");
  EXPECT_EQ(DestinationShare(L"\\\\nas\\backup"), L"\\\\nas\\backup");
  EXPECT_EQ(DestinationShare(L"\\\\nas\\backup\\pc1\\x"), L"\\\\nas\\backup");
  EXPECT_EQ(DestinationShare(L"\\\\nas"), L"");
}

}  // namespace
}  // namespace korvex
