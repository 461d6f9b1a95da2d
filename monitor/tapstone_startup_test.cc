/*
 * Tests the language lookup and the session API version check. LanguageLibraryFor must match only
 * exact values, returning false for lower-case "german", "English" and an empty value.
 * SessionApiUsable must accept {5,1} and {5,2} and reject {5,0} and {6,0}.
 */
#include "monitor/tapstone_startup.h"

#include <gtest/gtest.h>

#include "monitor/monitor_dialog.h"

namespace korvex {
namespace {

TEST(LanguageLibraryForTest, ExactNamesOnly) {
  struct Case {
    std::wstring value;
    std::wstring library;  // empty: English, no library
  };
  const Case cases[] = {
      {L"German", L"tsger.dll"},   {L"TChinese", L"tstch.dll"},
      {L"SChinese", L"tssch.dll"}, {L"Japanese", L"tsjpn.dll"},
      {L"Spanish", L"tsspa.dll"},  {L"Italian", L"tsita.dll"},
      {L"French", L"tsfra.dll"},   {L"german", L""},
      {L"English", L""},           {L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring library;
    std::wstring log_text;
    EXPECT_EQ(LanguageLibraryFor(c.value, &library, &log_text),
              !c.library.empty());
    // The library name is checked only for supported values, since the outputs are left untouched
    // on false.
    if (!c.library.empty()) {
      EXPECT_EQ(library, c.library);
    }
  }
}

TEST(SessionApiUsableTest, OnlyXpAndServer2003) {
  EXPECT_FALSE(SessionApiUsable({5, 0}));
  EXPECT_TRUE(SessionApiUsable({5, 1}));
  EXPECT_TRUE(SessionApiUsable({5, 2}));
  EXPECT_FALSE(SessionApiUsable({6, 0}));
}

}  // namespace
}  // namespace korvex
