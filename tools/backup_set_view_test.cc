#include "tools/backup_set_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using ::testing::ElementsAre;

// The drive with serial number "SER1" has its NTFS volume at F:.
std::wstring Resolve(const std::wstring& destination) {
  std::wstring drive = destination.substr(0, destination.find(L'\\', 2));
  return drive == L"SER1" ? L"F:" : drive;
}

struct ItemSummary {
  size_t line;
  size_t line_count;
  BackupSetCode code;
  std::wstring source_column;
  std::wstring destination_column;
  bool operator==(const ItemSummary&) const = default;
};

void PrintTo(const ItemSummary& s, std::ostream* os) {
  *os << "line " << s.line << "+" << s.line_count << " code "
      << static_cast<int>(s.code);
}

std::vector<ItemSummary> Summaries(const BackupSetView& view) {
  std::vector<ItemSummary> summaries;
  for (const BackupSetItem& item : view.items) {
    summaries.push_back({item.line, item.line_count, item.code,
                         item.source_column, item.destination_column});
  }
  return summaries;
}

// Each item is what a run reads at one step: an entry and the following
// lines it consumed. Lines that the reader ignores are not lines here.
TEST(ReadBackupSetViewTest, ItemsAreTheStepsOfARun) {
  using enum BackupSetCode;
  const BackupSetView view = ReadBackupSetView(
      L"\uFEFFC:\\Data \t E:\\B\\PC1\\C\\Data\r\n"
      L"C:\\Data\\Temp\tE:\\B\\PC1\t1\r\n"
      L"\r\n  \t \r\n"
      L"C:\\Data\\Music\tE:\\B\\PC1\t0\r\n"
      L"/home/ann  SER1\\B\r\n"
      L"D:\\X\tSER1\\B\\PC1\\D\\X\n",
      Resolve);
  EXPECT_THAT(view.lines,
              ElementsAre(L"C:\\Data\tE:\\B\\PC1\\C\\Data",
                          L"C:\\Data\\Temp\tE:\\B\\PC1\t1",
                          L"C:\\Data\\Music\tE:\\B\\PC1\t0",
                          L"/home/ann  SER1\\B", L"D:\\X\tSER1\\B\\PC1\\D\\X"));
  EXPECT_THAT(
      Summaries(view),
      ElementsAre(
          ItemSummary{0, 2, kSuccess, L"C:\\Data", L"E:\\B\\PC1\\C\\Data"},
          // Read again after an even flag: an entry of its own.
          ItemSummary{2, 1, kSuccess, L"C:\\Data\\Music", L"E:\\B\\PC1"},
          ItemSummary{3, 1, kNoEntry, L"/home/ann  SER1\\B", L""},
          ItemSummary{4, 1, kSuccess, L"D:\\X", L"SER1\\B\\PC1\\D\\X"}));
  EXPECT_THAT(view.items[0].root.skip_list,
              ElementsAre(L"C:\\Data\\Temp", L"C:\\Data\\Music"));
  EXPECT_EQ(view.items[3].entry.destination, L"F:\\B\\PC1\\D\\X");
}

TEST(ReadBackupSetViewTest, EmptyTextHasNoItems) {
  for (const std::wstring text : {L"", L"\r\n", L" \t\n\n", L"\uFEFF"}) {
    const BackupSetView view = ReadBackupSetView(text, Resolve);
    EXPECT_TRUE(view.lines.empty()) << text;
    EXPECT_TRUE(view.items.empty()) << text;
  }
}

// Removing an item takes the lines it consumed along and keeps the others
// as the reader saw them.
TEST(LinesWithoutItemTest, TheItemAndItsConsumedLinesGo) {
  const BackupSetView view = ReadBackupSetView(
      L"C:\\A\tE:\n"
      L"C:\\A\\Tmp\tE:\t1\n"
      L"C:\\A\\Old\tE:\t1\n"
      L"C:\\B\tE:\n"
      L"C:\\C\tE:\n",
      Resolve);
  ASSERT_EQ(view.items.size(), 3u);
  EXPECT_THAT(LinesWithoutItem(view, 0),
              ElementsAre(L"C:\\B\tE:", L"C:\\C\tE:"));
  EXPECT_THAT(LinesWithoutItem(view, 1),
              ElementsAre(L"C:\\A\tE:", L"C:\\A\\Tmp\tE:\t1",
                          L"C:\\A\\Old\tE:\t1", L"C:\\C\tE:"));
  EXPECT_THAT(LinesWithoutItem(view, 2),
              ElementsAre(L"C:\\A\tE:", L"C:\\A\\Tmp\tE:\t1",
                          L"C:\\A\\Old\tE:\t1", L"C:\\B\tE:"));
}

// Lines written back as the view holds them read exactly as the original.
TEST(ReadBackupSetViewTest, ItsLinesReadAsTheOriginal) {
  const std::wstring original =
      L"  C:\\First\tE:\r\n"
      L"C:\\A \t\t E:\\x \r\n"
      L"\tC:\\A\\Tmp\t E:\\x\t1\r\n\r\n"
      L"C:\\B\tSER1\r\n";
  const BackupSetView view = ReadBackupSetView(original, Resolve);
  std::wstring written;
  for (const std::wstring& line : view.lines) written += line + L"\r\n";
  const BackupSetView again = ReadBackupSetView(written, Resolve);
  EXPECT_EQ(Summaries(again), Summaries(view));
  ASSERT_EQ(again.items.size(), view.items.size());
  for (size_t i = 0; i < view.items.size(); ++i) {
    EXPECT_EQ(again.items[i].entry.destination,
              view.items[i].entry.destination);
    EXPECT_EQ(again.items[i].root.skip_list, view.items[i].root.skip_list);
  }
}

}  // namespace
}  // namespace korvex
