// The message boxes of the command-line programs as a user meets them: a
// Qt box on the display named by DISPLAY that the program waits for, the
// line on standard error without one; the exit code is the same either
// way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/posix/posix_processes.h"
#include "platform/process.h"
#include "platform/qt/png_file.h"
#include "platform/testing/peer_process.h"
#include "platform/testing/xvfb_display.h"
#include "tests/process_test_files.h"

namespace korvex::process_test {
namespace {

constexpr uint32_t kProgramTimeoutMs = 20000;
const std::string kBin = KORVEX_BIN_DIR;

// A run of a program that shows one message box.
struct BoxCase {
  std::string program;
  std::vector<std::wstring> arguments;
  // The box's window title: its caption, else the program's name.
  std::string title;
  // What standard error gets without a display.
  std::string text_form;
  uint32_t exit_code;
};

class ProgramMessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-boxes-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Qt wants a private runtime folder; without one it says so on
    // standard error.
    fs::create_directories(root_ / "xdg");
    fs::permissions(root_ / "xdg", fs::perms::owner_all);
    fs::create_directories(root_ / "services");
    fs::create_directories(root_ / "units");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The cases: btnrelay with no launcher listening and with an invalid
  // command line in debug mode; KorBackServiceInt registering where the
  // bus policy folder cannot be made (its parent is missing).
  static std::vector<BoxCase> Cases() {
    return {
        {"btnrelay",
         {L" /backup:E"},
         "btnrelay",
         "Couldn't communicate to \"Pelleron Express HD Launcher\" service.\n"
         "Please restart the service or reinstall Pelleron Express.\n",
         0},
        {"btnrelay",
         {L"/debug", L"restore"},
         "btnrelay",
         "Invalid command line argument: /debug restore\n",
         253},
        {"KorBackServiceInt",
         {L"-RegServer"},
         "KorBackServiceInt",
         "KorBackServiceInt: Couldn't write the bus activation files\n",
         3},
    };
  }

  // Starts the case's program in this test's root; `display` empty: none.
  std::unique_ptr<Process> Start(const BoxCase& box,
                                 const std::string& display) {
    std::vector<std::wstring> quoted;
    for (const std::wstring& a : box.arguments) {
      quoted.push_back(QuoteArgument(a));
    }
    std::unique_ptr<Process> process;
    EXPECT_EQ(
        processes_->Start(
            {.program = Wide(fs::path(kBin) / box.program),
             .parameters = JoinArguments(quoted),
             .environment =
                 {{L"KORVEX_ROOT", Wide(root_)},
                  {L"DISPLAY", DecodeUtf8(display)},
                  {L"XDG_RUNTIME_DIR", Wide(root_ / "xdg")},
                  // Under the sanitizers: Qt's own loop rather than GLib's,
                  // and what Qt and fontconfig do themselves suppressed.
                  {L"QT_NO_GLIB", L"1"},
                  {L"LSAN_OPTIONS",
                   SanitizerOptions("LSAN_OPTIONS", "lsan.supp")},
                  {L"TSAN_OPTIONS",
                   SanitizerOptions("TSAN_OPTIONS", "tsan.supp")},
                  // The service's files stay in the test's root.
                  {L"KORVEX_DBUS_POLICY_DIR", Wide(root_ / "none/policy")},
                  {L"KORVEX_DBUS_SERVICE_DIR", Wide(root_ / "services")},
                  {L"KORVEX_SYSTEMD_UNIT_DIR", Wide(root_ / "units")}},
             .output_file = Wide(root_ / "program.out"),
             .error_file = Wide(root_ / "program.err")},
            &process),
        kErrorSuccess);
    return process;
  }

  // Waits for the program's end; a program still running is ended, so that
  // no test leaves one behind.
  std::optional<uint32_t> Finish(Process& process) {
    uint32_t exit_code = 0;
    if (process.Wait(kProgramTimeoutMs, &exit_code) == kErrorSuccess) {
      return exit_code;
    }
    processes_->Terminate(process.Id(), 1);
    process.Wait(kProgramTimeoutMs, &exit_code);
    return std::nullopt;
  }

  std::unique_ptr<Processes> processes_ = posix::NewHostProcesses();
  fs::path root_;
};

TEST_F(ProgramMessageBoxTest, WithoutADisplayTheTextGoesToStandardError) {
  for (const BoxCase& box : Cases()) {
    SCOPED_TRACE(box.program + " " + EncodeUtf8(JoinArguments(box.arguments)));
    std::unique_ptr<Process> process = Start(box, "");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(Finish(*process), box.exit_code);
    EXPECT_EQ(ReadFile(root_ / "program.err"), box.text_form);
  }
}

TEST_F(ProgramMessageBoxTest, OnADisplayAQtBoxWaitsForEnter) {
  std::string why_not;
  std::unique_ptr<testing::XvfbDisplay> xvfb =
      testing::XvfbDisplay::Start(&why_not);
  if (xvfb == nullptr) GTEST_SKIP() << why_not;
  const std::vector<std::string> environment = {"DISPLAY=" + xvfb->name()};
  for (const BoxCase& box : Cases()) {
    SCOPED_TRACE(box.program + " " + EncodeUtf8(JoinArguments(box.arguments)));
    std::unique_ptr<Process> process = Start(box, xvfb->name());
    ASSERT_NE(process, nullptr);
    // x11shot waits for a viewable top-level window of that title.
    const std::string png = (root_ / "box.png").string();
    auto shot = testing::PeerProcess::Start(
        kBin + "/x11shot", {"--timeout", "20", box.title, png}, environment);
    ASSERT_NE(shot, nullptr);
    std::optional<std::string> geometry = shot->ReadLine(30000);
    EXPECT_EQ(shot->Wait(30000), 0) << ReadFile(root_ / "program.err");
    EXPECT_TRUE(geometry.has_value());
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(qt::ReadPng(png, &width, &height, &pixels));
    EXPECT_GT(std::set<uint32_t>(pixels.begin(), pixels.end()).size(), 1u)
        << "an empty window";
    // The program waits for the answer.
    uint32_t exit_code = 0;
    EXPECT_EQ(process->Wait(300, &exit_code), kErrorWaitTimeout);

    // Enter, again while the box is there: a key that comes after the
    // window is mapped but before it has the focus is lost.
    for (int i = 0;
         i < 40 && process->Wait(500, &exit_code) == kErrorWaitTimeout; ++i) {
      auto key = testing::PeerProcess::Start("/usr/bin/xdotool",
                                             {"key", "Return"}, environment);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(key->Wait(10000), 0);
    }
    EXPECT_EQ(Finish(*process), box.exit_code);
    EXPECT_EQ(ReadFile(root_ / "program.err").find(box.text_form),
              std::string::npos)
        << "a display shows no text form";
  }
}

}  // namespace
}  // namespace korvex::process_test
