/*
 * Checks by tables that fields are read only from texts with the exact prefix and brackets in
 * order. It also checks that a rewrite changes just the two fields, refuses values that could
 * split the record or move a bracket, and leaves the output string as it was on refusal.
 */
#include "sync/entries_header.h"

#include <string>

#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(EntriesHeaderTest, FieldsAreReadBetweenTheBrackets) {
  struct Case {
    const wchar_t* text;
    EntriesHeaderFields fields;
  };
  // The lowercase prefix case shows that the prefix match is case-sensitive; an unclosed "<" in
  // the user field puts the first ">" after the last "<", so no fields are read.
  const Case cases[] = {
      {L"KorSync Entries : <ann> <C:\\Docs> ", {L"ann", L"C:\\Docs"}},
      {L"KorSync Entries : <> <> ", {L"", L""}},
      {L"KorSync Entries : the user <ann> documents <C:\\Docs> end",
       {L"ann", L"C:\\Docs"}},
      // No fields: missing, only one, or out of order.
      {L"KorSync Entries : ann C:\\Docs", {}},
      {L"KorSync Entries : <ann> ", {}},
      {L"KorSync Entries : >ann< <C:\\Docs> ", {}},
      {L"KorSync Entries : <ann> <C:\\Docs", {}},
      {L"KorSync Entries : <ann <C:\\Docs> ", {}},
      // Not a header at all.
      {L"korsync entries : <ann> <C:\\Docs> ", {}},
      {L"C:\\Data", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.text)));
    EXPECT_EQ(ReadEntriesHeaderFields(c.text), c.fields);
  }
}

TEST(EntriesHeaderTest, RewriteReplacesOnlyTheTwoFields) {
  struct Case {
    const wchar_t* text;
    const wchar_t* user;
    const wchar_t* path;
    const wchar_t* result;  // null: refused, the text stays
  };
  // The emoji case shows that a character outside the Basic Multilingual Plane passes through the
  // rewrite unchanged.
  const Case cases[] = {
      // The trailing blank and everything around the fields stay.
      {L"KorSync Entries : <ann> <C:\\Docs> ", L"bob", L"D:\\Mine",
       L"KorSync Entries : <bob> <D:\\Mine> "},
      {L"KorSync Entries : user <ann>, path <C:\\Docs>!", L"", L"",
       L"KorSync Entries : user <>, path <>!"},
      {L"KorSync Entries : <> <> ", L"bob",
       L"Z:\\home\\bob\\Documents \U0001F600",
       L"KorSync Entries : <bob> <Z:\\home\\bob\\Documents \U0001F600> "},
      // Values that would split the record or move the fields.
      {L"KorSync Entries : <ann> <C:\\Docs> ", L"bob", L"D:\\a\tB\tPC\tE:\\",
       nullptr},
      {L"KorSync Entries : <ann> <C:\\Docs> ", L"bob", L"D:\\a\r\nB", nullptr},
      {L"KorSync Entries : <ann> <C:\\Docs> ", L"bob", L"D:\\a\nB", nullptr},
      {L"KorSync Entries : <ann> <C:\\Docs> ", L"b<o>b", L"D:\\Mine", nullptr},
      {L"KorSync Entries : <ann> <C:\\Docs> ", L"bob", L"D:\\Mine>", nullptr},
      // Fields missing or out of order.
      {L"KorSync Entries : >ann< <C:\\Docs> ", L"bob", L"D:\\Mine", nullptr},
      {L"KorSync Entries : <ann> ", L"bob", L"D:\\Mine", nullptr},
      {L"KorSync Entries : ann", L"bob", L"D:\\Mine", nullptr},
      {L"C:\\Data <a> <b> ", L"bob", L"D:\\Mine", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.text)));
    // Starting from "untouched" lets the next check prove that a refused rewrite writes nothing.
    std::wstring result = L"untouched";
    EXPECT_EQ(ReplaceEntriesHeaderFields(c.text, c.user, c.path, &result),
              c.result != nullptr);
    EXPECT_EQ(result, c.result != nullptr ? c.result : L"untouched");
    // Reading the rewritten text back must give exactly the values written, so no value shifted
    // the brackets.
    if (c.result != nullptr) {
      EXPECT_EQ(ReadEntriesHeaderFields(result),
                (EntriesHeaderFields{c.user, c.path}));
    }
  }
  // A zero would end the file for every reader.
  std::wstring result;
  // The three-argument string keeps the zero inside the value; built from a plain literal, the
  // value would end after "x" and pass.
  EXPECT_FALSE(ReplaceEntriesHeaderFields(
      L"KorSync Entries : <a> <b> ", std::wstring(L"x\0y", 3), L"p", &result));
}

}  // namespace
}  // namespace korvex
