/*
 * Table-driven checks of the order and limits of the skip codes, of how attributes choose an entry
 * kind, and of which names count as copy temporaries.
 */
#include "sync/skip_code.h"

#include <string>

#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(SkipCodeTest, NamesAndAttributesInTheirOrder) {
  struct Case {
    std::wstring name;
    uint32_t attributes;
    int code;
  };
  // The order is shown by mixed cases. A hidden "~a" gives 1, not 5. Offline with system gives 2,
  // and system with temporary gives 3. The length limit sits between 250 units (0) and 251 (8).
  const Case cases[] = {
      {L"~a", 0, 5},
      {L"thumbs.DB", 0, 7},
      {L"a.tmp", 0, 9},
      {L"a.tmp.tmp", 0, 0},  // the first ".tmp" does not end it
      {L"abc", 0, 0},
      {std::wstring(251, L'n'), 0, 8},
      {std::wstring(250, L'n'), 0, 0},
      {L"~a", kFileAttributeHidden, 1},  // attributes come first
      {L"a:b", 0, 6},
      {L"", 0, 12},
      {L"ab.TMP", 0, 10},
      {L"ab.Tmp", 0, 11},
      {L"ab.tMp", 0, 0},
      {L".tmp", 0, 0},  // four characters pass before the suffix tests
      {L"a|b", 0, 6},
      {L"a*b", 0, 0},  // not one of the seven
      {L"x", kFileAttributeOffline | kFileAttributeSystem, 2},
      {L"x", kFileAttributeSystem | kFileAttributeTemporary, 3},
      {L"x", kFileAttributeTemporary, 4},
      {L"x", kFileAttributeReadOnly | kFileAttributeArchive, 0},
      // A character outside the BMP counts two units.
      {std::wstring(125, L'\U0001F600') + L"x", 0, 8},
  };
  for (const Case& c : cases) {
    // The message prints the name's length in wchar_t units, which differs from its character
    // count when the name holds surrogate pairs.
    EXPECT_EQ(SkipCode(c.name, c.attributes), c.code)
        << "a name of " << c.name.size() << " characters, attributes "
        << c.attributes;
  }
}

TEST(SkipCodeTest, OnlyRegularFilesAndRealFoldersTakePart) {
  struct Case {
    uint32_t attributes;
    EntryKind kind;
  };
  // A reparse or device bit gives kOther even with the directory bit set. Read-only and archive
  // leave a plain file.
  const Case cases[] = {
      {kFileAttributeNormal, EntryKind::kFile},
      {kFileAttributeArchive | kFileAttributeReadOnly, EntryKind::kFile},
      {kFileAttributeDirectory, EntryKind::kFolder},
      {kFileAttributeReparsePoint, EntryKind::kOther},  // a link to a file
      {kFileAttributeReparsePoint | kFileAttributeDirectory, EntryKind::kOther},
      {kFileAttributeSystem | kFileAttributeDevice, EntryKind::kOther},  // FIFO
  };
  for (const Case& c : cases) {
    FindData data;
    data.attributes = c.attributes;
    EXPECT_EQ(KindOf(data), c.kind) << c.attributes;
  }
  EXPECT_TRUE(IsCopyTemporary(L".korvex-tmp-abc123"));
  EXPECT_TRUE(IsCopyTemporary(L".korvex-new-.colstatus"));
  EXPECT_FALSE(IsCopyTemporary(L"korvex-tmp-abc"));
}

}  // namespace
}  // namespace korvex
