#include "sync/folder_listing.h"

#include <map>
#include <memory>
#include <string>

#include "platform/text.h"
#include "sync/sync_engine_test_fixture.h"

namespace korvex {
namespace {

using FolderListingTest = SyncEngineTest;

// Lookups in a folder listed from the host, whose names differ from each
// other in letter case in every way that matters: ASCII, Latin-1, and
// ÿ (U+00FF), whose upper case lies outside Latin-1.
TEST_F(FolderListingTest, FindsTheCounterpartExactlyElseIgnoringCase) {
  for (const char* name : {"Report.doc", "report.DOC", "notes.txt", "Zeta",
                           "caf\xC3\xA9.txt", "\xC3\xBF.txt", "b", "B", "a"}) {
    Put(c_ / "Data" / name, name);
  }
  Use({L"C:\\Data"});
  std::unique_ptr<Folder> folder;
  ASSERT_EQ(engine_->OpenPcFolder(L"C:\\Data", &folder), kErrorSuccess);
  FolderListing listing;
  ASSERT_EQ(listing.Read(*folder), kErrorSuccess);
  EXPECT_EQ(listing.entries().size(), 9u);

  struct Case {
    const wchar_t* name;
    FolderListing::Match match;
    const wchar_t* found;  // the entry found, for kExact and kOtherCase
    bool shares_case;
  };
  using Match = FolderListing::Match;
  const Case cases[] = {
      {L"notes.txt", Match::kExact, L"notes.txt", false},
      {L"NOTES.TXT", Match::kOtherCase, L"notes.txt", false},
      {L"zeta", Match::kOtherCase, L"Zeta", false},
      // Two names of the folder differ only in case: the exact one is
      // still found, any other spelling stands for both.
      {L"Report.doc", Match::kExact, L"Report.doc", true},
      {L"report.DOC", Match::kExact, L"report.DOC", true},
      {L"REPORT.DOC", Match::kAmbiguous, nullptr, true},
      {L"CAF\u00C9.TXT", Match::kOtherCase, L"caf\u00E9.txt", false},
      {L"\u0178.TXT", Match::kOtherCase, L"\u00FF.txt", false},
      {L"A", Match::kOtherCase, L"a", false},
      {L"b", Match::kExact, L"b", true},
      // Names that sort beside others but match none.
      {L"", Match::kNone, nullptr, false},
      {L"Report.do", Match::kNone, nullptr, false},
      {L"Report.docx", Match::kNone, nullptr, false},
      {L"zz", Match::kNone, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.name));
    const FindData* found = nullptr;
    EXPECT_EQ(listing.Lookup(c.name, &found), c.match);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.found);
    }
    EXPECT_EQ(listing.SharesCase(c.name), c.shares_case);
  }

  // A second read replaces the first; an empty folder lists nothing.
  std::filesystem::create_directories(c_ / "Data" / "empty");
  std::unique_ptr<Folder> empty;
  ASSERT_EQ(engine_->OpenPcFolder(L"C:\\Data\\empty", &empty), kErrorSuccess);
  ASSERT_EQ(listing.Read(*empty), kErrorSuccess);
  EXPECT_TRUE(listing.entries().empty());
  const FindData* found = nullptr;
  EXPECT_EQ(listing.Lookup(L"notes.txt", &found), FolderListing::Match::kNone);
  EXPECT_FALSE(listing.SharesCase(L"Report.doc"));
}

// A listing read without the DOS attributes gets them for the entries
// asked for only, on top of what the inode tells; an entry gone since the
// listing gets none.
TEST_F(FolderListingTest, AddsTheDosAttributesOfTheEntriesAskedFor) {
  for (const char* name : {"asked", "asked_read_only", "not_asked", "gone"}) {
    Put(c_ / "Data" / name, name);
    Hide(c_ / "Data" / name);
  }
  std::filesystem::create_directories(c_ / "Data" / "folder");
  Hide(c_ / "Data" / "folder");
  MakeReadOnly(c_ / "Data" / "asked_read_only");
  Use({L"C:\\Data"});
  std::unique_ptr<Folder> folder;
  ASSERT_EQ(engine_->OpenPcFolder(L"C:\\Data", &folder), kErrorSuccess);
  FolderListing listing;
  ASSERT_EQ(listing.Read(*folder, FolderListing::Fields::kWithoutDosAttributes),
            kErrorSuccess);
  std::filesystem::remove(c_ / "Data" / "gone");

  listing.AddDosAttributes(*folder, [](const FindData& entry) {
    return entry.name != L"not_asked";
  });

  const std::map<std::wstring, uint32_t> expected = {
      {L"asked", kFileAttributeHidden},
      {L"asked_read_only", kFileAttributeHidden | kFileAttributeReadOnly},
      {L"folder", kFileAttributeHidden | kFileAttributeDirectory},
      {L"gone", kFileAttributeNormal},
      {L"not_asked", kFileAttributeNormal},
  };
  std::map<std::wstring, uint32_t> found;
  for (const FindData& entry : listing.entries()) {
    found[entry.name] = entry.attributes;
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace korvex
