#include "monitor/mirror_error_list.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

TEST(FormatDiagnosticCodeTest, CodeFromTheLoweredSerialNumber) {
  struct Case {
    std::wstring serial;
    std::wstring code;
  };
  const Case cases[] = {
      // 'a'+'6', 'b'+'5', '1'+'4'; every bit of X set.
      {L"AB12345678", L"9797656F"},
      {L"ABCDEFGH", L"C9C9C96A"},
      {L"abcdefgh", L"C9C9C96A"},
      {L"AB1", L"61623162"},
      // Only A to Z are lowered: 0xC4 + 'h', not 0xE4 + 'h'.
      {L"\u00C4BCDEFGH", L"12CC9C968"},
      // Characters past the end count as 0.
      {L"AB",
       L"61620"
       L"62"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDiagnosticCode(c.serial, L"E:", L"Partition(s):",
                                   L"Serial Number:"),
              c.code + L"\nPartition(s): E:\nSerial Number: " + c.serial);
  }
}

TEST(MirrorErrorListTest, OneReportPerDriveUntilItIsGone) {
  MirrorErrorList list;
  EXPECT_TRUE(list.Register(L"KX1"));
  EXPECT_FALSE(list.Register(L"KX1"));
  EXPECT_TRUE(list.Register(L"KX2"));
  list.Prune({L"KX2"});
  EXPECT_FALSE(list.Contains(L"KX1"));
  EXPECT_TRUE(list.Register(L"KX1"));
  // A scan without drives clears every entry.
  list.Prune({});
  EXPECT_FALSE(list.Contains(L"KX2"));
  EXPECT_FALSE(list.Register(L""));
}

TEST(MirrorErrorListTest, FullListStartsNothing) {
  MirrorErrorList list;
  for (size_t i = 0; i < kMirrorErrorEntries; ++i) {
    ASSERT_TRUE(list.Register(L"KX" + std::to_wstring(i)));
  }
  EXPECT_FALSE(list.Register(L"KXLAST"));
}

}  // namespace
}  // namespace korvex
