/*
 * Tests the first-run welcome through MonitorDialog, with RecordingWelcome keeping each set of
 * texts it is asked to show. Each case stops the fixture's dialog, waits for its threads, then
 * sets or deletes FirstTimeAfterInstall. It then starts a fresh dialog with or without a display,
 * checking how often the welcome showed and what value remains. The second test overrides two
 * strings with a German table and checks that the window receives them, while texts missing from
 * the table keep their built-in values.
 */
#include <gtest/gtest.h>

#include <optional>

#include "monitor/monitor_dialog_test_fixture.h"
#include "monitor/welcome_window.h"
#include "platform/text.h"

namespace korvex::monitor_test {
namespace {

class RecordingWelcome : public WelcomeWindow {
 public:
  void Show(const WelcomeTexts& texts) override { shown.push_back(texts); }
  std::vector<WelcomeTexts> shown;
};

class WelcomeTest : public MonitorDialogTest {
 protected:
  // A monitor of this host, with or without a display.
  void Start(bool display) {
    // Without a display the host has no welcome window, which ReadFirstTimeFlag treats as nobody
    // able to see it.
    host_.welcome = display ? &welcome_ : nullptr;
    dialog_ = std::make_unique<MonitorDialog>(
        host_, strings_, RegisterMessageName(L"PX API Message"));
    dialog_->Initialize();
  }
  std::optional<std::wstring> FirstTime() {
    std::wstring value;
    if (settings_->ReadString(RegistryHive::kLocalMachine, kTapstoneKey,
                              L"FirstTimeAfterInstall",
                              &value) != kErrorSuccess) {
      return std::nullopt;
    }
    return value;
  }

  RecordingWelcome welcome_;
};

TEST_F(WelcomeTest, OnlyTrueShowsItOnceAndOnlyWhereItCanBeSeen) {
  struct Case {
    std::optional<std::wstring> value;
    bool display;
    bool shown;
    std::optional<std::wstring> after;
  } cases[] = {
      {L" TRUE ", true, true, L"FALSE"},
      {L"TRUE", true, true, L"FALSE"},
      {L"true", true, false, L"true"},
      {L"FALSE", true, false, L"FALSE"},
      {std::nullopt, true, false, std::nullopt},
      // Nobody could see it: the first start with a display shows it.
      {L" TRUE ", false, false, L" TRUE "},
  };
  for (const Case& c : cases) {
    settings_->DeleteValue(RegistryHive::kLocalMachine, kTapstoneKey,
                           L"FirstTimeAfterInstall");
    if (c.value) SetText(kTapstoneKey, L"FirstTimeAfterInstall", *c.value);
    welcome_.shown.clear();
    // The running dialog is stopped and its threads awaited first, so none of them still touches
    // the settings when the next dialog starts.
    dialog_->StopListening();
    ASSERT_TRUE(dialog_->WaitForThreads(kGiveUp));
    Start(c.display);
    const std::string label = EncodeUtf8(c.value.value_or(L"(missing)")) +
                              (c.display ? " with a display" : " without one");
    EXPECT_EQ(welcome_.shown.size(), c.shown ? 1u : 0u) << label;
    EXPECT_EQ(FirstTime(), c.after) << label;
  }
}

TEST_F(WelcomeTest, TheWindowGetsTheActiveTablesTexts) {
  const LanguageString table[] = {{kStrWelcome, "Willkommen"},
                                  {kStrWelcomeCancel, "Abbrechen"},
                                  {0, nullptr}};
  strings_.Override(table);
  strings_.set_language(L"German");
  SetText(kTapstoneKey, L"FirstTimeAfterInstall", L"TRUE");
  dialog_->StopListening();
  ASSERT_TRUE(dialog_->WaitForThreads(kGiveUp));
  Start(true);
  ASSERT_EQ(welcome_.shown.size(), 1u);
  const WelcomeTexts& texts = welcome_.shown[0];
  // The title and connect text are not in the override table, so both keep their built-in wording.
  EXPECT_EQ(texts.title, L"Korvex Tapstone");
  EXPECT_EQ(texts.welcome, L"Willkommen");
  EXPECT_EQ(texts.button, L"Abbrechen");
  EXPECT_NE(texts.connect.find(L"QuickStart Guide"), std::wstring::npos);
  EXPECT_EQ(texts.language, L"German");
}

}  // namespace
}  // namespace korvex::monitor_test
