/*
 * Checks CheckEntry against a table of entries built on the fixture's host folders, including
 * symlinks into the sync folder and to /etc. It then checks that the sync engine keeps only the
 * entries it accepts and refuses copies outside them in either direction.
 */
#include "sync/entry_check.h"

#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sync/sync_engine_test_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The Z: form of a host path.
std::wstring ThroughZ(const fs::path& host) {
  // For a host path "/a/b" this gives "Z:\a\b".
  std::wstring path = L"Z:" + host.wstring();
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

using EntryCheckTest = SyncEngineTest;

TEST_F(EntryCheckTest, EntriesThatCannotStayInsideTheSyncFolderAreRefused) {
  fs::create_directories(e_ / "KorSync/Data");
  fs::create_directories(c_ / "Users/ann/Documents");
  fs::create_directories(c_ / "Windows");
  // These two links make entries that look ordinary by their text but lead into the sync folder
  // and into /etc.
  fs::create_directory_symlink(e_ / "KorSync", c_ / "Users/ann/ToDrive");
  fs::create_directory_symlink("/etc", c_ / "Users/ann/ToEtc");
  const SyncPaths paths(Layout());
  struct Case {
    std::wstring entry;
    EntryRefusal refusal;
  };
  // Lowercase "e:\korsync" is refused like "E:\KorSync", so the text test ignores letter case.
  // "C:\KorSync" and "E:\KorSync2" are accepted, so only the folder itself counts, not a shared
  // name prefix. "ToDrive\new" does not exist yet and is still refused through its link.
  const Case cases[] = {
      // A documents entry while the documents folder is unknown.
      {L"\\Projects", EntryRefusal::kNotFullPath},
      {L"C:\\a\\..\\..\\x", EntryRefusal::kNotFullPath},
      {L"C:\\a/..", EntryRefusal::kNotFullPath},
      {L"\\\\server\\share\\x", EntryRefusal::kUncPath},
      // On the sync drive, in its sync folder or holding it, by any way.
      {L"E:\\KorSync\\Data", EntryRefusal::kSyncFolder},
      {L"e:\\korsync", EntryRefusal::kSyncFolder},
      {L"E:\\", EntryRefusal::kSyncFolder},
      {ThroughZ(e_ / "KorSync" / "Data"), EntryRefusal::kSyncFolder},
      {ThroughZ(e_), EntryRefusal::kSyncFolder},
      {ThroughZ(base_), EntryRefusal::kSyncFolder},
      {L"C:\\Users\\ann\\ToDrive", EntryRefusal::kSyncFolder},
      {L"C:\\Users\\ann\\ToDrive\\new", EntryRefusal::kSyncFolder},
      // The system and the machine's own state.
      {L"Z:\\etc", EntryRefusal::kSystemArea},
      {L"Z:\\usr\\share\\doc", EntryRefusal::kSystemArea},
      {L"Z:\\lib", EntryRefusal::kSystemArea},
      {L"C:\\Users\\ann\\ToEtc", EntryRefusal::kSystemArea},
      {ThroughZ(root_ / "run"), EntryRefusal::kSystemArea},
      {ThroughZ(root_), EntryRefusal::kSystemArea},
      {L"C:\\Windows\\Temp", EntryRefusal::kWindowsFolder},
      {ThroughZ(c_ / "Windows" / "x"), EntryRefusal::kWindowsFolder},
      {L"C:\\TS_KS_W\\x", EntryRefusal::kDriveFolders},
      {L"D:\\ts_ks_w_mydoc", EntryRefusal::kDriveFolders},
      {L"Q:\\Data", EntryRefusal::kNotLocated},
      // Ordinary folders, whether they exist yet or not.
      {L"C:\\Data", EntryRefusal::kNone},
      {L"C:\\Users\\ann\\Documents\\Projects", EntryRefusal::kNone},
      {L"C:\\KorSync", EntryRefusal::kNone},
      {L"E:\\Data", EntryRefusal::kNone},
      {L"E:\\KorSync2", EntryRefusal::kNone},
      {ThroughZ(c_ / "Data"), EntryRefusal::kNone},
  };
  for (const Case& c : cases) {
    // The message prints the entry's length and its characters narrowed one by one, enough to tell
    // which case failed.
    EXPECT_EQ(CheckEntry(*files_, paths, PathRules::ForThisMachine(), c.entry),
              c.refusal)
        << c.entry.size() << " " << std::string(c.entry.begin(), c.entry.end());
  }
}

TEST_F(EntryCheckTest, TheEngineWorksOnlyBelowTheEntriesItAccepted) {
  // Four entries go in: one with a trailing backslash, a rootless documents form, a documents
  // folder, and a folder inside the sync folder.
  const std::vector<RefusedEntry> refused =
      engine_->UseEntries({L"C:\\Data\\", L"\\Projects",
                           L"C:\\Users\\ann\\Documents", L"E:\\KorSync\\x"},
                          PathRules::ForThisMachine());
  // Refusals come back in input order, so the second is the entry under E:\KorSync.
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].entry, L"\\Projects");
  EXPECT_EQ(refused[0].reason, EntryRefusal::kNotFullPath);
  EXPECT_EQ(refused[1].reason, EntryRefusal::kSyncFolder);
  EXPECT_FALSE(EntryRefusalText(refused[1].reason).empty());
  // The accepted entries keep their order, and "C:\Data\" loses its trailing backslash.
  EXPECT_THAT(engine_->entries(),
              ElementsAre(L"C:\\Data", L"C:\\Users\\ann\\Documents"));

  Put(c_ / "Data/a.txt", "a");
  Put(c_ / "Other/b.txt", "b");
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\a.txt").outcome,
            CopyOutcome::kCopied);
  // A file outside every entry is refused with access denied rather than copied.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Other\\b.txt"),
            (CopyResult{CopyOutcome::kFailed, kErrorAccessDenied}));
  EXPECT_EQ(Read(e_ / "KorSync/Data/a.txt"), "a");
  EXPECT_FALSE(fs::exists(e_ / "KorSync/Other"));
  // Nor is a drive file written anywhere but into an entry.
  EXPECT_EQ(engine_->CopyToPc(L"E:\\KorSync\\Data\\a.txt", L"C:\\Other\\a.txt"),
            (CopyResult{CopyOutcome::kFailed, kErrorAccessDenied}));
  EXPECT_FALSE(fs::exists(c_ / "Other/a.txt"));
}

}  // namespace
}  // namespace korvex
