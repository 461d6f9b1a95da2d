/*
 * Tests that AttachedMounts turns drives into removable drive-letter entries, caches them against
 * the backend's change count and retries after a failed listing.
 */
#include "platform/posix/attached_mounts.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/fake_attached_volumes.h"

namespace korvex::posix {
namespace {

// Reduces the entries to their prefixes, checking along the way that every entry is removable.
std::vector<std::wstring> Prefixes(const std::vector<MountEntry>& entries) {
  std::vector<std::wstring> prefixes;
  for (const MountEntry& entry : entries) {
    EXPECT_EQ(entry.type, DriveType::kRemovable) << entry.host_dir;
    prefixes.push_back(entry.prefix);
  }
  return prefixes;
}

TEST(AttachedMountsTest, AsksTheBackendAgainOnlyWhenItsCountMoved) {
  korvex::testing::FakeAttachedVolumes drives;
  AttachedMounts attached(&drives);
  drives.Set(
      {{L'E', L"NTFS", "/srv/e", L"KX1"}, {L'F', L"FAT32", "/srv/f", L"KX1"}});
  EXPECT_EQ(Prefixes(attached.Entries()),
            (std::vector<std::wstring>{L"E:", L"F:"}));
  EXPECT_EQ(Prefixes(attached.Entries()),
            (std::vector<std::wstring>{L"E:", L"F:"}));
  // One listing serves two lookups: the second is served from the cache.
  EXPECT_EQ(drives.list_calls(), 1);

  drives.Set({{L'G', L"NTFS", "/srv/g", L"KX2"}});
  EXPECT_EQ(Prefixes(attached.Entries()), std::vector<std::wstring>{L"G:"});
  // New drives move the count, so the backend is listed again.
  EXPECT_EQ(drives.list_calls(), 2);
}

TEST(AttachedMountsTest, AFailedListingIsNotKept) {
  korvex::testing::FakeAttachedVolumes drives;
  AttachedMounts attached(&drives);
  drives.Set({{L'E', L"NTFS", "/srv/e", L"KX1"}});
  drives.SetBroken(true);
  // A failing backend gives no entries and leaves nothing cached.
  EXPECT_TRUE(attached.Entries().empty());
  // The count did not move, yet the backend is asked again.
  drives.SetBroken(false);
  EXPECT_EQ(Prefixes(attached.Entries()), std::vector<std::wstring>{L"E:"});
  EXPECT_EQ(drives.list_calls(), 2);
}

TEST(AttachedMountsTest, NoBackendIsNoDrive) {
  AttachedMounts attached(nullptr);
  // Without a backend there are no entries and nothing is asked.
  EXPECT_TRUE(attached.Entries().empty());
}

}  // namespace
}  // namespace korvex::posix
