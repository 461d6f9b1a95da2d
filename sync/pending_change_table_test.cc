/*
 * Checks the bucket hash against fixed expected buckets, and checks how the table merges repeated
 * changes and carries them through a folder rename.
 */
#include "sync/pending_change_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvex {
namespace {

struct BucketCase {
  const wchar_t* path;
  uint32_t buckets;
  uint32_t bucket;
};

// The drive root ("C:\") does not count; a character beyond the Basic
// Multilingual Plane counts as its two UTF-16 code units.
TEST(PendingBucketOfTest, HashesTheUtf16UnitsAfterTheDriveRoot) {
  // The first two paths differ only before the fourth unit, so they share a bucket; the last two
  // show that the surrogate pair of U+1F600 changes the bucket.
  for (const BucketCase& c : std::vector<BucketCase>{
           {L"C:\\a", 1024, 518},
           {L"D:\\a", 1024, 518},
           {L"C:\\Data\\report.docx", 1024, 755},
           {L"C:\\Data\\report.docx", 10240, 8947},
           {L"Z:\\x\U0001F600", 512, 314},
           {L"Z:\\x", 512, 29},
       }) {
    EXPECT_EQ(PendingBucketOf(c.path, c.buckets), c.bucket) << c.buckets;
  }
}

// Drains the queue in arrival order, dropping arrivals whose path has no change left.
std::vector<PendingChange> TakeAll(PendingChangeTable& table) {
  std::vector<PendingChange> taken;
  std::optional<PendingChange> change;
  while (table.TakeNext(&change)) {
    if (change) taken.push_back(*change);
  }
  return taken;
}

TEST(PendingChangeTableTest, OneChangePerPathTheLaterWinning) {
  PendingChangeTable table(512);
  table.Add(L"C:\\d\\a", PendingKind::kUpdate);
  table.Add(L"C:\\d\\b", PendingKind::kUpdate);
  table.Add(L"C:\\d\\a", PendingKind::kUpdate);  // already pending
  table.Add(L"C:\\d\\b", PendingKind::kRemove);
  EXPECT_EQ(table.size(), 2u);
  // b's removal took out its update and arrived again, so the queue holds a, b, b and the last b
  // yields nothing.
  EXPECT_EQ(TakeAll(table),
            (std::vector<PendingChange>{{L"C:\\d\\a", PendingKind::kUpdate},
                                        {L"C:\\d\\b", PendingKind::kRemove}}));
  EXPECT_TRUE(table.empty());
}

TEST(PendingChangeTableTest, AFolderRenameCarriesEverythingBelowIt) {
  PendingChangeTable table(512);
  table.Add(L"C:\\d\\f", PendingKind::kUpdate);
  table.Add(L"C:\\d\\sub\\g", PendingKind::kRemove);
  table.Add(L"C:\\dx\\h", PendingKind::kUpdate);  // not below C:\d
  table.Add(L"C:\\e\\f", PendingKind::kRemove);   // overtaken by the move
  table.Rename(L"C:\\e", L"C:\\d");
  EXPECT_EQ(table.Find(L"C:\\d\\f"), std::nullopt);
  EXPECT_EQ(table.Find(L"C:\\e\\f"), PendingKind::kUpdate);
  EXPECT_EQ(table.Find(L"C:\\e\\sub\\g"), PendingKind::kRemove);
  EXPECT_EQ(table.Find(L"C:\\dx\\h"), PendingKind::kUpdate);
  // The moved C:\d\f replaced C:\e\f's removal, so three changes remain.
  EXPECT_EQ(table.size(), 3u);
}

}  // namespace
}  // namespace korvex
