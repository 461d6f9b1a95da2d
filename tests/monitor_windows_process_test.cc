// Tapstone's windows on a display of the test's own: the first-run welcome,
// the mirror-failure dialogs, their place in front under a window manager,
// the message boxes of a failed action, and what is left without a display.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/qt/png_file.h"
#include "platform/testing/peer_process.h"
#include "tests/monitor_process_fixture.h"

namespace korvex::monitor_process_test {
namespace {

constexpr char kTitle[] = "Korvex Tapstone";
const std::string kBin = KORVEX_BIN_DIR;

class MonitorWindowsTest : public MonitorProcessTest {
 protected:
  void SetUp() override {
    MonitorProcessTest::SetUp();
    std::string why_not;
    xvfb_ = testing::XvfbDisplay::Start(&why_not, "1280x1024x24");
    if (xvfb_ == nullptr) GTEST_SKIP() << why_not;
  }

  std::wstring Display() const { return DecodeUtf8(xvfb_->name()); }

  struct Ran {
    int exit_code = -1;
    std::vector<std::string> out;
  };
  Ran Run(const std::string& program, const std::vector<std::string>& args) {
    Ran ran;
    auto process = testing::PeerProcess::Start(program, args,
                                               {"DISPLAY=" + xvfb_->name()});
    if (process == nullptr) return ran;
    while (std::optional<std::string> line = process->ReadLine(30000)) {
      ran.out.push_back(*line);
    }
    ran.exit_code = process->Wait(30000).value_or(-1);
    return ran;
  }

  // The window check: the window with `role` is viewable, x11shot grabs
  // it, and the picture has the window's size, more than one colour and
  // no magenta (its shape works).
  void CheckWindow(const std::string& role) {
    const std::string png = (root_ / (role + ".png")).string();
    Ran shot = Run(kBin + "/x11shot",
                   {"--role", role, "--timeout", "20", kTitle, png});
    ASSERT_EQ(shot.exit_code, 0) << Log();
    ASSERT_FALSE(shot.out.empty());
    EXPECT_NE(shot.out[0].find(" 520x320+"), std::string::npos) << shot.out[0];
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(qt::ReadPng(png, &width, &height, &pixels));
    EXPECT_EQ(width, 520);
    EXPECT_EQ(height, 320);
    const std::set<uint32_t> colours(pixels.begin(), pixels.end());
    EXPECT_GT(colours.size(), 1u);
    EXPECT_EQ(colours.count(0xFF00FF), 0u) << "magenta shows";
  }

  // The visible top-level windows titled kTitle.
  std::vector<std::string> VisibleWindows() {
    Ran found =
        Run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", kTitle});
    return found.out;
  }
  bool WaitForWindows(size_t count) {
    return WaitUntil([&] { return VisibleWindows().size() == count; }, kWaitMs);
  }

  std::wstring FirstTime() {
    std::wstring value;
    settings_->ReadString(RegistryHive::kLocalMachine, kTapstoneKey,
                          L"FirstTimeAfterInstall", &value);
    return value;
  }

  std::unique_ptr<testing::XvfbDisplay> xvfb_;
};

TEST_F(MonitorWindowsTest, TheWelcomeShowsOnceAndItsButtonHidesIt) {
  SetString(kTapstoneKey, L"FirstTimeAfterInstall", L" TRUE ");
  Process* tapstone = StartTapstone({L"-debug"}, Display());
  CheckWindow("MonitorDialog");
  EXPECT_EQ(FirstTime(), L"FALSE");
  // The button lies at (400, 272) of the window, which stands at the
  // screen's corner without a window manager.
  EXPECT_EQ(Run("/usr/bin/xdotool", {"mousemove", "440", "282", "click", "1"})
                .exit_code,
            0);
  EXPECT_TRUE(WaitForWindows(0));
  Stop(*tapstone);
  running_.clear();
  // The next start, and a value in other letter case, show none.
  for (const wchar_t* value : {L"FALSE", L"true"}) {
    SetString(kTapstoneKey, L"FirstTimeAfterInstall", value);
    Process* again = StartTapstone({L"-debug"}, Display());
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_TRUE(VisibleWindows().empty()) << EncodeUtf8(value);
    Stop(*again);
    running_.clear();
  }
}

TEST_F(MonitorWindowsTest, TheGermanLibrarysPictureShowsInTheWelcome) {
  SetString(kTapstoneKey, L"Language", L"German");
  SetString(kTapstoneKey, L"FirstTimeAfterInstall", L"TRUE");
  StartTapstone({L"-debug"}, Display());
  CheckWindow("MonitorDialog");
  int width = 0;
  int height = 0;
  std::vector<uint32_t> shot;
  ASSERT_TRUE(qt::ReadPng((root_ / "MonitorDialog.png").string(), &width,
                          &height, &shot));
  int picture_width = 0;
  int picture_height = 0;
  std::vector<uint32_t> picture;
  ASSERT_TRUE(qt::ReadPng(
      std::string(KORVEX_SOURCE_DIR) + "/monitor/test_language/143.png",
      &picture_width, &picture_height, &picture));
  // The welcome picture's place in the window.
  int differing = 0;
  for (int y = 0; y < picture_height; ++y) {
    for (int x = 0; x < picture_width; ++x) {
      if (shot[(110 + y) * width + 30 + x] != picture[y * picture_width + x]) {
        ++differing;
      }
    }
  }
  EXPECT_EQ(differing, 0) << "of " << picture_width * picture_height;
  EXPECT_TRUE(WaitForLog("LANGUAGE set to GERMAN"));
  EXPECT_EQ(Log().find("Language bitmap"), std::string::npos) << Log();
}

TEST_F(MonitorWindowsTest, AFailedMirrorShowsOneDialogUntilTheDriveWasGone) {
  Attach(L"ABCDEFGH", {L"--flag", L"poll", L"--flag", L"mirror", L"--panel",
                       L"none", L"--volume", L"E:NTFS"});
  StartTapstone({L"-debug"}, Display());
  Kvxsim({L"mirror-fail", L"ABCDEFGH"});
  CheckWindow("DiagnosticDialog");
  ASSERT_TRUE(WaitForLog("C9C9C96A"));
  // Further reports of the same drive add none.
  std::this_thread::sleep_for(milliseconds(3500));
  EXPECT_EQ(VisibleWindows().size(), 1u);
  EXPECT_EQ(CountOf(Log(), "MIRROR ERROR THREAD: Start Thread"), 1u);
  // Gone, found missing by a rescan, back and failing again: a second one.
  Kvxsim({L"detach", L"ABCDEFGH"});
  ASSERT_TRUE(WaitForLog("Number of Drives Scanned 0")) << Log();
  Kvxsim({L"attach", L"--serial", L"ABCDEFGH"});
  Kvxsim({L"mirror-fail", L"ABCDEFGH"});
  EXPECT_TRUE(WaitForWindows(2)) << Log();
  EXPECT_EQ(CountOf(Log(), "MIRROR ERROR THREAD: Start Thread"), 2u);
  // Enter closes the focused one, with its closing line.
  EXPECT_EQ(Run("/usr/bin/xdotool", {"key", "Return"}).exit_code, 0);
  EXPECT_TRUE(WaitForWindows(1));
  EXPECT_TRUE(WaitForLog("MIRROR ERROR THREAD: Ending Thread"));
}

TEST_F(MonitorWindowsTest, TwoDrivesFailingTogetherGetTwoDialogsEachItsCode) {
  Attach(L"ABCDEFGH", {L"--flag", L"poll", L"--flag", L"mirror", L"--panel",
                       L"none", L"--volume", L"E:NTFS"});
  Attach(L"AB1", {L"--flag", L"poll", L"--flag", L"mirror", L"--panel", L"none",
                  L"--volume", L"F:NTFS"});
  Kvxsim({L"mirror-fail", L"ABCDEFGH"});
  Kvxsim({L"mirror-fail", L"AB1"});
  StartTapstone({L"-debug"}, Display());
  EXPECT_TRUE(WaitForWindows(2)) << Log();
  EXPECT_TRUE(WaitForLog("C9C9C96A"));
  EXPECT_TRUE(WaitForLog("61623162"));
  EXPECT_NE(Log().find("Serial Number: AB1"), std::string::npos);
}

TEST_F(MonitorWindowsTest, UnderOpenboxTheDialogOpensOnTopWithTheFocus) {
  auto openbox = testing::PeerProcess::Start(
      "/usr/bin/openbox", {"--sm-disable"}, {"DISPLAY=" + xvfb_->name()});
  ASSERT_NE(openbox, nullptr);
  std::this_thread::sleep_for(milliseconds(1000));
  // Another window that has the focus and covers the screen's corner.
  SetString(kTapstoneKey, L"FirstTimeAfterInstall", L"TRUE");
  Attach(L"ABCDEFGH", {L"--flag", L"poll", L"--flag", L"mirror", L"--panel",
                       L"none", L"--volume", L"E:NTFS"});
  StartTapstone({L"-debug"}, Display());
  ASSERT_TRUE(WaitForWindows(1));
  Kvxsim({L"mirror-fail", L"ABCDEFGH"});
  ASSERT_TRUE(WaitForWindows(2));
  CheckWindow("DiagnosticDialog");
  // The focused window is the dialog.
  EXPECT_TRUE(WaitUntil(
      [&] {
        Ran focus =
            Run("/usr/bin/xdotool", {"getwindowfocus", "getwindowname"});
        return !focus.out.empty() && focus.out[0] == kTitle &&
               Run("/usr/bin/xdotool", {"key", "--clearmodifiers", "Return"})
                       .exit_code == 0 &&
               WaitForWindows(1);
      },
      kWaitMs))
      << "Enter did not reach the mirror dialog";
}

TEST_F(MonitorWindowsTest, AnActionThatCannotStartShowsQtBoxesThatEnterCloses) {
  Attach(L"KX1", {L"--panel", L"1394", L"--volume", L"E:NTFS"});
  Kvxsim({L"set", L"KX1", L"--action", L"C:\\nowhere\\prog.exe"});
  StartTapstone({L"-debug"}, Display());
  Kvxsim({L"press", L"KX1"});
  // The system's text first, then how to set up the button.
  ASSERT_TRUE(WaitForWindows(1)) << Log();
  EXPECT_EQ(Shown().find("Korvex Tapstone:"), std::string::npos)
      << "a display shows no text form";
  EXPECT_EQ(Run("/usr/bin/xdotool", {"key", "Return"}).exit_code, 0);
  // The first box closed, the second one opens.
  std::this_thread::sleep_for(milliseconds(500));
  ASSERT_TRUE(WaitForWindows(1)) << Log();
  EXPECT_EQ(Run("/usr/bin/xdotool", {"key", "Return"}).exit_code, 0);
  EXPECT_TRUE(WaitForWindows(0));
  EXPECT_TRUE(WaitForLog("Failed to launch"));
}

TEST_F(MonitorWindowsTest, WithoutADisplayTheTextsGoToStandardError) {
  SetString(kTapstoneKey, L"FirstTimeAfterInstall", L"TRUE");
  Attach(L"ABCDEFGH", {L"--flag", L"poll", L"--flag", L"mirror", L"--panel",
                       L"none", L"--volume", L"E:NTFS"});
  Attach(L"KX1", {L"--panel", L"1394", L"--volume", L"F:NTFS"});
  StartTapstone({L"-debug"}, L"");
  Kvxsim({L"mirror-fail", L"ABCDEFGH"});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Shown().find("Korvex Tapstone: Diagnostic Code: C9C9C96A") !=
               std::string::npos;
      },
      kWaitMs))
      << Shown();
  EXPECT_NE(Shown().find("www.korvex.example"), std::string::npos);
  EXPECT_TRUE(WaitForLog("MIRROR ERROR THREAD: Ending Thread"));
  Kvxsim({L"press", L"KX1"});
  EXPECT_TRUE(WaitForStart("start: -backupNow KX1"));
  EXPECT_EQ(FirstTime(), L"TRUE");
}

}  // namespace
}  // namespace korvex::monitor_process_test
