/*
 * Checks how "%1" is filled, which texts DiagnosticTextsFor takes from an overridden string table
 * and its language, and that the message-box dialogs show one combined message and report it
 * closed.
 */
#include "monitor/diagnostic_dialogs.h"

#include <gtest/gtest.h>

#include "platform/testing/recording_message_box.h"

namespace korvex {
namespace {

// In "%%1" only the trailing "%1" is replaced, so one "%" stays before C9; "%s", "%d" and "%2"
// come out as written, and a lone "%" or empty text passes through unchanged.
TEST(FillPlaceholderTest, OnlyPercentOneIsReplaced) {
  struct Case {
    std::wstring_view text;
    std::wstring_view filled;
  } cases[] = {
      {L"Code: %1", L"Code: C9"},
      {L"%1 and %1", L"C9 and C9"},
      // Any other "%" is text, never a format: a library is outside input.
      {L"%s %d %2 100% %%1", L"%s %d %2 100% %C9"},
      {L"%", L"%"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillPlaceholder(c.text, L"C9"), c.filled);
  }
}

TEST(DiagnosticTextsForTest, TheActiveTablesTextsAndTheLanguage) {
  MonitorStrings strings;
  // The table ends at its {0, nullptr} row; ids it lacks, here the title and the service text, are
  // expected to keep their built-in strings.
  const LanguageString table[] = {
      {kStrDiagnosticCode, "Kode %1"}, {kStrDiagnosticOk, "Gut"}, {0, nullptr}};
  strings.Override(table);
  strings.set_language(L"German");
  // The diagnostic holds a newline, which must reach the code label unchanged after the filled-in
  // prefix.
  const DiagnosticTexts texts = DiagnosticTextsFor(strings, L"C9C9C96A\nE:");
  EXPECT_EQ(texts.title, L"Korvex Tapstone");
  EXPECT_EQ(texts.code_label, L"Kode C9C9C96A\nE:");
  EXPECT_EQ(texts.ok_caption, L"Gut");
  EXPECT_NE(texts.service_text.find(L"www.korvex.example."),
            std::wstring::npos);
  EXPECT_EQ(texts.language, L"German");
}

TEST(MessageDiagnosticDialogsTest, TheTextsAreOneMessageShownAndClosed) {
  testing::RecordingMessageBox box;
  auto dialogs = NewMessageDiagnosticDialogs(&box);
  bool closed = false;
  dialogs->Open({.title = L"Korvex Tapstone",
                 .code_label = L"Diagnostic Code: C9",
                 .service_text = L"Needs service.",
                 .ok_caption = L"OK",
                 .language = L""},
                [&] { closed = true; });
  // Checked right after Open returns, since the message version runs closed before returning.
  EXPECT_TRUE(closed);
  const auto shown = box.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, L"Korvex Tapstone");
  EXPECT_EQ(shown[0].text, L"Diagnostic Code: C9\nNeeds service.");
}

}  // namespace
}  // namespace korvex
