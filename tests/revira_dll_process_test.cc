// libReviraDLL.so as the outside program loads it: through revira-standin
// (which links nothing of the suite) and, for the registry, through this
// test's own dlopen and dlsym. Each test has its own machine root, and its
// own Xvfb and "PX API Window" where it needs them; no window manager.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/sqlite_settings_store.h"
#include "platform/posix/x11_window_messages.h"
#include "platform/qt/png_file.h"
#include "platform/testing/machine_root_test.h"
#include "platform/testing/peer_process.h"
#include "platform/testing/xvfb_display.h"
#include "platform/window_messages.h"
#include "protection_helper/revira_dll.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::PeerProcess;

// Directory of the built programs and of libReviraDLL.so; every program path and LD_LIBRARY_PATH
// below is built from it.
const std::string kBin = KORVEX_BIN_DIR;
// x11shot matches the window title exactly, so the 42 spaces between "Revira Tips" and "V 0.1"
// must be exactly those of the dialog's own title.
const std::string kTipsTitle = "Revira Tips" + std::string(42, ' ') + "V 0.1";
// Bound for each single ReadLine and Wait, not for a whole test; a program that hangs costs at
// most this much per call.
constexpr int kWaitMs = 30000;

// What Finish collects from one run: the exit code from Wait, every line read from standard output
// in order, the standard error file's text, and the elapsed wall time.
struct Ran {
  std::optional<int> exit_code;
  std::vector<std::string> out;
  std::string err;
  double seconds = 0;
};

// True when any line holds `text` as a substring; an empty list gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A file that cannot be opened gives an empty string, since nothing is streamed from the unopened
// buffer.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sanitizers' options for the programs started here: what Qt and
// fontconfig themselves leave or race on is suppressed, nothing of ours.
std::vector<std::string> SanitizerEnvironment() {
  // One NAME=value entry per variable; the inherited value is kept in front. With LSAN_OPTIONS set
  // to "verbosity=1" the entry is
  // "LSAN_OPTIONS=verbosity=1:suppressions=<source>/protection_helper/sanitizers/lsan.supp";
  // unset, only the suppressions part.
  std::vector<std::string> environment;
  const std::string folder =
      std::string(KORVEX_SOURCE_DIR) + "/protection_helper/sanitizers/";
  for (const char* name : {"LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    std::string value;
    if (const char* old = std::getenv(name)) value = std::string(old) + ":";
    value += "suppressions=" + folder +
             (std::string(name) == "LSAN_OPTIONS" ? "lsan.supp" : "tsan.supp");
    environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

// Each test gets a fresh machine root from MachineRootTest; display and windows exist only after
// StartDisplay.
class ReviraDllTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    ::unsetenv("DISPLAY");
    // The runtime folder given to the programs as XDG_RUNTIME_DIR, with owner-only permissions.
    fs::create_directories(root_ / "xdg");
    fs::permissions(root_ / "xdg", fs::perms::owner_all);
  }

  void TearDown() override {
    // The windows are dropped before the Xvfb they were made on, and all of it before the machine
    // root goes.
    window_.reset();
    other_window_.reset();
    xvfb_.reset();
    MachineRootTest::TearDown();
  }

  // A private display with "PX API Window" (and, when asked, a window of
  // a similar title) on it; false when Xvfb is missing.
  bool StartDisplay(bool with_window) {
    // On failure the reason is kept, because only the test body can skip; see START_DISPLAY.
    std::string why_not;
    xvfb_ = testing::XvfbDisplay::Start(&why_not);
    if (xvfb_ == nullptr) {
      skip_reason_ = why_not;
      return false;
    }
    ::setenv("DISPLAY", xvfb_->name().c_str(), 1);
    // DISPLAY is set only while the windows are made, so the programs started later see a display
    // only through Environment.
    auto windows = posix::NewX11WindowMessages();
    if (with_window) {
      EXPECT_EQ(windows->CreateMessageWindow(L"PX API Window", &window_),
                kErrorSuccess);
    }
    // Made in every case: a window whose title differs from "PX API Window" only by a suffix, so a
    // test can check that nothing is posted to it.
    EXPECT_EQ(windows->CreateMessageWindow(L"PX API Window 2", &other_window_),
              kErrorSuccess);
    ::unsetenv("DISPLAY");
    return true;
  }

  // `display` false leaves DISPLAY out even when Xvfb runs, so a program can be run with no
  // display at all.
  std::vector<std::string> Environment(bool display = true) {
    std::vector<std::string> environment = SanitizerEnvironment();
    // Lets revira-standin find libReviraDLL.so in kBin.
    environment.push_back("LD_LIBRARY_PATH=" + kBin);
    environment.push_back("XDG_RUNTIME_DIR=" + (root_ / "xdg").string());
    // Qt's own event loop instead of GLib's: ThreadSanitizer cannot see
    // how GLib hands its wake-up descriptor between Qt's threads.
    environment.push_back("QT_NO_GLIB=1");
    if (display && xvfb_ != nullptr) {
      environment.push_back("DISPLAY=" + xvfb_->name());
    }
    return environment;
  }

  // Starts a program with its standard error in a file of the root.
  std::unique_ptr<PeerProcess> Start(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     std::vector<std::string> environment,
                                     const std::string& error_name = "err") {
    // The environment is taken by value because the error file's path is added here; passing the
    // path in a variable spares quoting it inside the shell line.
    environment.push_back("ERROR_FILE=" + (root_ / error_name).string());
    // sh runs `program` as $0 with `arguments` as "$@"; exec replaces the shell, so the pid, the
    // output and the exit code are the program's own, with standard error redirected to the file.
    std::vector<std::string> shell = {
        "-c", "exec \"$0\" \"$@\" 2>\"$ERROR_FILE\"", program};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return PeerProcess::Start("/bin/sh", shell, environment);
  }

  // `error_name` must match the name given to Start, or the wrong file is read.
  Ran Finish(PeerProcess* process, const std::string& error_name = "err") {
    Ran ran;
    const auto start = std::chrono::steady_clock::now();
    // Reads until ReadLine gives no line, at the output's end or after kWaitMs without a line,
    // before waiting for the exit.
    while (std::optional<std::string> line = process->ReadLine(kWaitMs)) {
      ran.out.push_back(*line);
    }
    ran.exit_code = process->Wait(kWaitMs);
    ran.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    // Read after Wait, so the program has finished writing the file.
    ran.err = ReadFile(root_ / error_name);
    return ran;
  }

  // The time is measured again from before Start, replacing Finish's figure, so a slow start is
  // counted too.
  Ran Run(const std::string& program, const std::vector<std::string>& arguments,
          std::vector<std::string> environment) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<PeerProcess> process =
        Start(program, arguments, std::move(environment));
    Ran ran = Finish(process.get());
    ran.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    return ran;
  }

  Ran Standin(const std::vector<std::string>& arguments, bool display = true) {
    return Run(kBin + "/revira-standin", arguments, Environment(display));
  }

  // Waits for the tips dialog; its geometry as x11shot printed it.
  std::string ShootTips(const std::string& png) {
    // x11shot prints the window's geometry as its first line; an empty string when it printed
    // nothing.
    Ran shot =
        Run(kBin + "/x11shot",
            {"--role", "revira-tips", "--timeout", "30", kTipsTitle, png},
            Environment());
    EXPECT_EQ(shot.exit_code, 0) << shot.err;
    return shot.out.empty() ? "" : shot.out[0];
  }

  void Xdotool(const std::vector<std::string>& arguments) {
    Ran ran = Run("/usr/bin/xdotool", arguments, Environment());
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
  }

  // The first message may take `wait_ms`; each later one gets only 300 ms, so the list ends soon
  // after the last message. A null window gives an empty list.
  std::vector<ReceivedMessage> Received(MessageWindow* window, int wait_ms) {
    std::vector<ReceivedMessage> messages;
    ReceivedMessage message;
    while (window != nullptr &&
           window->Receive(static_cast<uint32_t>(wait_ms), &message)) {
      messages.push_back(message);
      wait_ms = 300;
    }
    return messages;
  }

  std::unique_ptr<testing::XvfbDisplay> xvfb_;
  std::unique_ptr<MessageWindow> window_;
  std::unique_ptr<MessageWindow> other_window_;
  std::string skip_reason_;
};

// A macro rather than a function because GTEST_SKIP has to return from the test body itself.
#define START_DISPLAY(with_window) \
  if (!StartDisplay(with_window)) GTEST_SKIP() << skip_reason_

TEST_F(ReviraDllTest, ExportsExactlyTheSixNames) {
  // Only the defined dynamic symbols; the empty environment keeps the sanitizers' options out of
  // nm.
  Ran nm = Run("/usr/bin/nm",
               {"-D", "--defined-only", kBin + "/libReviraDLL.so"}, {});
  ASSERT_EQ(nm.exit_code, 0) << nm.err;
  std::set<std::string> names;
  for (const std::string& line : nm.out) {
    // The name is the text after the line's last space; a line without a space becomes the name
    // whole, since npos + 1 wraps to 0.
    names.insert(line.substr(line.rfind(' ') + 1));
  }
  const std::set<std::string> expected = {
      "_ZN14ReviraFunction11GetRegValueEP6HKEY__PKwS3_jPvj",
      "_ZN14ReviraFunction11SetRegValueEP6HKEY__PKwS3_jPKvj",
      "_ZN14ReviraFunction15IsReviraRunningEv",
      "_ZN14ReviraFunctionaSERKS_",
      "ReviraBackupSysApp",
      "ReviraDisplayTips",
  };
  EXPECT_EQ(names, expected);
}

TEST_F(ReviraDllTest, LoadedUnloadedAndLoadedAgainInAProgramOfItsOwn) {
  // No display is given, so each of the three loads answers 1 with nothing posted.
  Ran ran = Standin({"--reload", "--repeat", "3", "backup", "5"}, false);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  ASSERT_EQ(ran.out.size(), 3u) << ran.err;
  for (const std::string& line : ran.out) {
    EXPECT_EQ(line, "ReviraBackupSysApp(5) = 1");
  }
}

TEST_F(ReviraDllTest, BackupRequestsReachTheWindow) {
  START_DISPLAY(true);
  struct Case {
    const char* value;
    int64_t lparam;
  };
  // The argument's text and the lparam it must arrive as; 0xFFFF checks that 65535 arrives
  // unchanged.
  for (const Case& c : {Case{"0x1234", 0x1234}, Case{"0xFFFF", 65535}}) {
    Ran ran = Standin({"backup", c.value});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_TRUE(Contains(ran.out, ") = 0"))
        << ::testing::PrintToString(ran.out);
    // Exactly one message per request, and it must carry wparam 2 for a backup.
    std::vector<ReceivedMessage> messages = Received(window_.get(), kWaitMs);
    ASSERT_EQ(messages.size(), 1u) << c.value;
    EXPECT_EQ(messages[0].name, L"PX API Message");
    EXPECT_EQ(messages[0].wparam, 2u);
    EXPECT_EQ(messages[0].lparam, c.lparam);
  }
  // Checked after both requests: the window of the similar title got none of them.
  EXPECT_TRUE(Received(other_window_.get(), 100).empty());
}

TEST_F(ReviraDllTest, BackupWithoutTheWindowIsOneAndPostsNothing) {
  START_DISPLAY(false);
  // With a display but no "PX API Window" the call answers 1.
  Ran ran = Standin({"backup", "5"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, std::vector<std::string>{"ReviraBackupSysApp(5) = 1"});
  EXPECT_TRUE(Received(other_window_.get(), 300).empty());
}

TEST_F(ReviraDllTest, BackupWithoutADisplayIsOneAtOnce) {
  // DISPLAY unset, and naming a display where no server runs.
  for (const char* display : {"", ":4711"}) {
    // The empty string means no DISPLAY at all; ":4711" names a display where no server runs, per
    // the comment above.
    std::vector<std::string> environment = Environment(false);
    if (*display != '\0')
      environment.push_back(std::string("DISPLAY=") + display);
    Ran ran = Run(kBin + "/revira-standin", {"backup", "5"}, environment);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;  // the host lives on
    EXPECT_EQ(ran.out, std::vector<std::string>{"ReviraBackupSysApp(5) = 1"})
        << display;
    // Both forms must give up quickly rather than wait on a server that is not there.
    EXPECT_LT(ran.seconds, 5.0) << display;
  }
}

TEST_F(ReviraDllTest, TipsAnsweredWithEnterPostsTheRestoreRequest) {
  START_DISPLAY(true);
  // Left running: the dialog keeps the program in the call until it is answered.
  std::unique_ptr<PeerProcess> standin =
      Start(kBin + "/revira-standin", {"tips", "7"}, Environment());
  const std::string png = (root_ / "tips.png").string();
  const std::string geometry = ShootTips(png);
  // x11shot's line reads "window <id> WxH+X+Y", so this checks the 320x146 size.
  EXPECT_NE(geometry.find(" 320x146+"), std::string::npos) << geometry;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(qt::ReadPng(png, &width, &height, &pixels));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 146);
  // More than one distinct pixel value, i.e. the dialog has painted content.
  EXPECT_GT(std::set<uint32_t>(pixels.begin(), pixels.end()).size(), 1u);

  Xdotool({"key", "Return"});
  Ran ran = Finish(standin.get());
  EXPECT_EQ(ran.exit_code, 0) << ran.err;  // after the dialog and dlclose
  EXPECT_EQ(ran.out, std::vector<std::string>{"ReviraDisplayTips(7) = 1"})
      << ran.err;
  // A restore request carries wparam 3 and the number passed to the call, 7.
  std::vector<ReceivedMessage> messages = Received(window_.get(), kWaitMs);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].name, L"PX API Message");
  EXPECT_EQ(messages[0].wparam, 3u);
  EXPECT_EQ(messages[0].lparam, 7);
}

TEST_F(ReviraDllTest, TipsEndedByEscapeOrCancelPostNothing) {
  START_DISPLAY(true);
  // Both ways of closing must make the call answer 0 and post nothing.
  for (const char* how : {"Escape", "Cancel"}) {
    std::unique_ptr<PeerProcess> standin =
        Start(kBin + "/revira-standin", {"tips", "7"}, Environment());
    const std::string geometry = ShootTips((root_ / "tips.png").string());
    if (std::string(how) == "Escape") {
      Xdotool({"key", "Escape"});
    } else {
      // The Cancel button's middle, from the dialog's place on the screen.
      int x = 0, y = 0;
      // Skips the id and the size and reads the position; two matches are needed to place the
      // click.
      ASSERT_EQ(
          std::sscanf(geometry.c_str(), "window %*x %*dx%*d+%d+%d", &x, &y), 2)
          << geometry;
      // The offsets are added to the dialog's top-left corner on the screen.
      Xdotool({"mousemove", std::to_string(x + 204), std::to_string(y + 119),
               "click", "1"});
    }
    Ran ran = Finish(standin.get());
    EXPECT_EQ(ran.exit_code, 0) << how << ran.err;
    EXPECT_EQ(ran.out, std::vector<std::string>{"ReviraDisplayTips(7) = 0"})
        << how << ran.err;
    // 300 ms is enough here because the program has already ended.
    EXPECT_TRUE(Received(window_.get(), 300).empty()) << how;
  }
}

// OK that reached nobody is no success: 0, and a line that says why.
TEST_F(ReviraDllTest, TipsOkWithoutTheWindowIsZeroWithALine) {
  // A display without the target window, so the OK cannot be posted.
  START_DISPLAY(false);
  std::unique_ptr<PeerProcess> standin =
      Start(kBin + "/revira-standin", {"tips", "7"}, Environment());
  ShootTips((root_ / "tips.png").string());
  Xdotool({"key", "Return"});
  Ran ran = Finish(standin.get());
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, std::vector<std::string>{"ReviraDisplayTips(7) = 0"});
  EXPECT_NE(ran.err.find("ReviraDisplayTips: OK was chosen, but the message "
                         "could not be posted"),
            std::string::npos)
      << ran.err;
}

TEST_F(ReviraDllTest, TipsWithoutADisplayAreALineAndTheDefaultButton) {
  // Without a display the text goes to standard error and the call answers 0.
  Ran ran = Standin({"tips", "7"}, false);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, std::vector<std::string>{"ReviraDisplayTips(7) = 0"});
  EXPECT_NE(ran.err.find(kTipsTitle +
                         ": Revira has detected that your system is running "
                         "slowy Would you like restore your system from a "
                         "previous state ?\n"),
            std::string::npos)
      << ran.err;
  // OK was the answer; the post that followed found no window.
  EXPECT_NE(ran.err.find("OK was chosen"), std::string::npos) << ran.err;
}

// Twice in one program, as a plain program (a Qt application made and
// deleted for each dialog) and as a Qt program (its own application, the
// calls from a second thread).
TEST_F(ReviraDllTest, TipsTwiceInOneProgramPlainAndAsAQtProgram) {
  START_DISPLAY(true);
  for (bool qt : {false, true}) {
    std::vector<std::string> arguments = {"--repeat", "2", "tips", "9"};
    // "--qt" puts the calls in a program with its own Qt application, as the test's comment says.
    if (qt) arguments.insert(arguments.begin(), "--qt");
    std::unique_ptr<PeerProcess> standin =
        Start(kBin + "/revira-standin", arguments, Environment());
    std::vector<std::string> out;
    for (int i = 0; i < 2; ++i) {
      ShootTips((root_ / "tips.png").string());
      Xdotool({"key", "Return"});
      // The dialog has gone before the next one is looked for.
      std::optional<std::string> line;
      // Lines are read up to the one with the call's result, so the next ShootTips cannot find the
      // dialog that was just answered.
      while ((line = standin->ReadLine(kWaitMs)) &&
             line->find("ReviraDisplayTips") == std::string::npos) {
        out.push_back(*line);
      }
      ASSERT_TRUE(line.has_value()) << "qt " << qt;
      out.push_back(*line);
    }
    Ran ran = Finish(standin.get());
    // Lines printed after the second result are appended, so `expected` checks the whole output in
    // order.
    out.insert(out.end(), ran.out.begin(), ran.out.end());
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<std::string> expected;
    for (int i = 0; i < 2; ++i) {
      if (qt) {
        expected.push_back(
            "qt host: the dialog opened in this program's application");
      }
      expected.push_back("ReviraDisplayTips(9) = 1");
    }
    EXPECT_EQ(out, expected) << ran.err;
    // One restore request per OK, in both forms.
    EXPECT_EQ(Received(window_.get(), kWaitMs).size(), 2u) << "qt " << qt;
  }
}

// ---- The registry, through the exports found by dlsym. ----

class ReviraRegistryTest : public ReviraDllTest {
 protected:
  using Get = std::int32_t (*)(void*, HKEY, const wchar_t*, const wchar_t*,
                               std::uint32_t, void*, std::uint32_t);
  using Set = std::int32_t (*)(void*, HKEY, const wchar_t*, const wchar_t*,
                               std::uint32_t, const void*, std::uint32_t);

  void SetUp() override {
    ReviraDllTest::SetUp();
    // RTLD_NOW resolves every symbol at load, so a missing one fails here with dlerror's text
    // rather than later at a call.
    library_ = dlopen((kBin + "/libReviraDLL.so").c_str(), RTLD_NOW);
    ASSERT_NE(library_, nullptr) << dlerror();
    // Found by the same mangled names that the export test expects.
    get_ = reinterpret_cast<Get>(
        dlsym(library_, "_ZN14ReviraFunction11GetRegValueEP6HKEY__PKwS3_jPvj"));
    set_ = reinterpret_cast<Set>(dlsym(
        library_, "_ZN14ReviraFunction11SetRegValueEP6HKEY__PKwS3_jPKvj"));
    ASSERT_NE(get_, nullptr);
    ASSERT_NE(set_, nullptr);
  }
  void TearDown() override {
    // An ASSERT in SetUp may return before dlopen succeeds; only a handle that was opened is
    // closed.
    if (library_ != nullptr) dlclose(library_);
    ReviraDllTest::TearDown();
  }

  // korreg's output lines joined with newlines, so find can match across the whole listing.
  std::string KorregQuery(const std::string& key) {
    Ran ran = Run(kBin + "/korreg", {"query", key}, {});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::string text;
    for (const std::string& line : ran.out) text += line + "\n";
    return text;
  }

  void* library_ = nullptr;
  Get get_ = nullptr;
  Set set_ = nullptr;
  // Passed as the first argument of every get_ and set_ call.
  unsigned char object_[8] = {};
};

TEST_F(ReviraRegistryTest, GetOnAMissingSubKeyCreatesItAndGives2) {
  wchar_t buffer[8];
  // The test expects 2 here and the key to exist afterwards, shown by korreg.
  EXPECT_EQ(get_(object_, HKEY_LOCAL_MACHINE, L"Software\\Revira\\Fresh",
                 L"Nothing", REG_SZ, buffer, sizeof buffer),
            2);
  EXPECT_NE(KorregQuery("HKLM\\Software\\Revira\\Fresh")
                .find("HKEY_LOCAL_MACHINE\\Software\\Revira\\Fresh"),
            std::string::npos);
}

TEST_F(ReviraRegistryTest, SetThenGetGivesTheSameDataAndKorregShowsIt) {
  const wchar_t text[] = L"Hello, Zürich";
  // sizeof counts both the explicit zero after "two" and the literal's own, so the list ends in
  // two zeros.
  const wchar_t strings[] = L"one\0two\0";  // and the array's own zero
  const std::uint32_t number = 0x12345678;
  const unsigned char bytes[] = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
  struct Case {
    const wchar_t* name;
    std::uint32_t type;
    const void* data;
    std::uint32_t size;
    const char* korreg;
  };
  // The korreg column is the expected query line: name, type and data, separated by four spaces.
  const Case cases[] = {
      {L"Text", REG_SZ, text, sizeof text, "Text    REG_SZ    Hello, Zürich"},
      {L"List", REG_MULTI_SZ, strings, sizeof strings,
       "List    REG_MULTI_SZ    one\\0two"},
      {L"Number", REG_DWORD, &number, sizeof number,
       "Number    REG_DWORD    0x12345678"},
      {L"Bytes", REG_BINARY, bytes, sizeof bytes,
       "Bytes    REG_BINARY    DEAD00BEEF"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(set_(object_, HKEY_LOCAL_MACHINE, L"Software\\Revira", c.name,
                   c.type, c.data, c.size),
              0);
    // Sized to what was written, so a get that fills the buffer exactly must succeed.
    std::vector<unsigned char> back(c.size, 0);
    // REG_NONE as the requested type; the data must come back byte for byte as it was set.
    ASSERT_EQ(get_(object_, HKEY_LOCAL_MACHINE, L"Software\\Revira", c.name,
                   REG_NONE, back.data(), c.size),
              0);
    EXPECT_EQ(std::memcmp(back.data(), c.data, c.size), 0);
  }
  const std::string query = KorregQuery("HKLM\\Software\\Revira");
  for (const Case& c : cases) {
    EXPECT_NE(query.find(c.korreg), std::string::npos) << query;
  }
}

TEST_F(ReviraRegistryTest, AShortBufferGets234AndTheGuardBytesStay) {
  const wchar_t text[] = L"guarded";
  ASSERT_EQ(set_(object_, HKEY_CURRENT_USER, L"Software\\Revira", L"G", REG_SZ,
                 text, sizeof text),
            0);
  // With 4-byte wchar_t, L"guarded" is 8 wide characters with its zero, 32 bytes; 31 is passed as
  // the size, and the buffer has 8 more bytes beyond it, 39 in all.
  std::vector<unsigned char> buffer(sizeof text - 1 + 8, 0xA5);
  EXPECT_EQ(get_(object_, HKEY_CURRENT_USER, L"Software\\Revira", L"G", REG_SZ,
                 buffer.data(), sizeof text - 1),
            234);
  // Every byte, inside and beyond the stated size, must still be 0xA5: a short buffer gets nothing
  // written.
  for (unsigned char byte : buffer) EXPECT_EQ(byte, 0xA5);
}

TEST_F(ReviraRegistryTest, AnUnknownRootIs6AndANullSubKey87) {
  const std::uint32_t number = 1;
  // A root handle the library is expected to reject with 6, on set and on get alike.
  EXPECT_EQ(set_(object_, reinterpret_cast<HKEY>(std::uintptr_t{0x80000005}),
                 L"K", L"V", REG_DWORD, &number, 4),
            6);
  EXPECT_EQ(
      set_(object_, HKEY_LOCAL_MACHINE, nullptr, L"V", REG_DWORD, &number, 4),
      87);
  std::uint32_t back = 0;
  EXPECT_EQ(get_(object_, reinterpret_cast<HKEY>(std::uintptr_t{0x80000005}),
                 L"K", L"V", REG_DWORD, &back, 4),
            6);
  EXPECT_EQ(
      get_(object_, HKEY_LOCAL_MACHINE, nullptr, L"V", REG_DWORD, &back, 4),
      87);
}

// ---- The process test, with copies of the stand-in under Revira's names.
// One test, so that no other test's copies are counted.

TEST_F(ReviraDllTest, AnotherReviraIsCountedByItsImageName) {
  fs::create_directories(root_ / "programs");
  // Three copies under names that differ only by case or by an ".exe" suffix.
  for (const char* name : {"Revira", "Revira.exe", "revira"}) {
    fs::copy_file(kBin + "/revira-standin", root_ / "programs" / name);
  }
  const auto program = [&](const char* name) {
    return (root_ / "programs" / name).string();
  };
  struct Case {
    const char* holder;  // running beside the asker, or none
    const char* asker;
    const char* expected;
  };
  // Only an exact "Revira", or "Revira.exe", running beside the asker counts; "revira" does not.
  const Case cases[] = {
      {nullptr, "Revira", "IsReviraRunning() = false"},
      {"Revira", "Revira", "IsReviraRunning() = true"},
      {"Revira.exe", "Revira", "IsReviraRunning() = true"},
      {"revira", "Revira", "IsReviraRunning() = false"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PeerProcess> holder;
    if (c.holder != nullptr) {
      // "--hold" keeps the holder running; the line read next shows it has started before the
      // asker is run.
      holder = Start(program(c.holder), {"--hold", "running"},
                     Environment(false), "holder.err");
      ASSERT_TRUE(holder->ReadLine(kWaitMs).has_value()) << c.holder;
    }
    // Each case must print exactly its one line.
    Ran ran = Run(program(c.asker), {"running"}, Environment(false));
    EXPECT_EQ(ran.out, std::vector<std::string>{c.expected})
        << (c.holder != nullptr ? c.holder : "alone") << ran.err;
  }
}

// ---- The settings store as outside programs reach it. ----

bool IntegrityOk(const fs::path& database) {
  // Opened read-only so the check cannot change the file; false when it cannot be opened.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    // SQLite may hand back a connection even when the open fails, so it is closed either way.
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* statement = nullptr;
  // integrity_check gives a single row reading "ok" for a sound database; any other first row, or
  // none, is false.
  bool ok = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW &&
            std::string(reinterpret_cast<const char*>(
                sqlite3_column_text(statement, 0))) == "ok";
  // Finalizing a statement that was never prepared does nothing, so this serves every path.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ok;
}

class ReviraStoreTest : public ReviraDllTest {
 protected:
  // The values of HKLM\Software\Revira\Writers\<writer> that are there.
  std::set<std::string> ValuesOf(const std::string& writer) {
    // Opens the store file directly, beside the programs that use it.
    std::unique_ptr<SettingsStore> store =
        posix::OpenSqliteSettingsStore(root_ / "registry.db");
    std::vector<std::wstring> names;
    // The writer's name is widened byte by byte, and the value names are narrowed the same way
    // below, which keeps ASCII names as they are.
    store->EnumerateValues(RegistryHive::kLocalMachine,
                           L"Software\\Revira\\Writers\\" +
                               std::wstring(writer.begin(), writer.end()),
                           &names);
    std::set<std::string> values;
    for (const std::wstring& name : names) {
      values.insert(std::string(name.begin(), name.end()));
    }
    return values;
  }
};

TEST_F(ReviraStoreTest, FourWritersAndAReaderAllSucceed) {
  // 500 values for each of the four writers.
  constexpr int kValues = 500;
  // The key korreg reads is there from the start.
  ASSERT_EQ(posix::OpenSqliteSettingsStore(root_ / "registry.db")
                ->CreateKey(RegistryHive::kLocalMachine,
                            L"Software\\Revira\\Writers", nullptr),
            kErrorSuccess);
  std::vector<std::unique_ptr<PeerProcess>> writers;
  for (int i = 0; i < 4; ++i) {
    // Each writer has its own error file, so their texts do not overwrite each other.
    writers.push_back(Start(kBin + "/revira-store-writer",
                            {"W" + std::to_string(i), std::to_string(kValues)},
                            Environment(false), "writer" + std::to_string(i)));
  }
  // korreg reads all the while.
  std::atomic<bool> writing{true};
  // Only the first failing query's error text is kept: the increment that reaches 1 stores it.
  std::atomic<int> failed_reads{0};
  std::string failed_read;
  // Queries the whole key with /s in a loop until the writers are done, so reads overlap writes
  // for the whole run.
  std::thread reader([&] {
    while (writing) {
      Ran ran =
          Run(kBin + "/korreg", {"query", "HKLM\\Software\\Revira", "/s"}, {});
      // `failed_read` is written on this thread and read after join, which orders the two.
      if (ran.exit_code != 0 && ++failed_reads == 1) failed_read = ran.err;
    }
  });
  for (int i = 0; i < 4; ++i) {
    Ran ran = Finish(writers[i].get(), "writer" + std::to_string(i));
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    // One line per value plus the "pid" line printed first.
    EXPECT_EQ(ran.out.size(), static_cast<size_t>(kValues) + 1);  // and "pid"
    EXPECT_FALSE(Contains(ran.out, "failed")) << "writer " << i;
  }
  // Set only after every writer has ended, so every read overlaps some write.
  writing = false;
  reader.join();
  EXPECT_EQ(failed_reads, 0) << failed_read;
  // Each writer's key must hold exactly its 500 values, none lost between them.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ValuesOf("W" + std::to_string(i)).size(),
              static_cast<size_t>(kValues));
  }
}

TEST_F(ReviraStoreTest, AWriterKilledAtAnyMomentLosesNothingItWasToldWritten) {
  // A fixed seed repeats the same kill delays, 0 to 150 ms, on every run.
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> delay_ms(0, 150);
  for (int round = 0; round < 100; ++round) {
    const std::string writer = "K" + std::to_string(round);
    // 100000 values keep the writer busy well past the latest kill.
    std::unique_ptr<PeerProcess> process =
        Start(kBin + "/revira-store-writer", {writer, "100000"},
              Environment(false), "killed.err");
    std::optional<std::string> first = process->ReadLine(kWaitMs);
    int pid = 0;
    // The writer's first line is "pid <n>"; that pid is the writer itself, because the shell
    // exec'd it.
    ASSERT_TRUE(first && std::sscanf(first->c_str(), "pid %d", &pid) == 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    // SIGKILL leaves the writer no chance to finish or clean up a write in progress.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Every call that returned 0 before the kill, as the writer said.
    std::set<std::string> reported;
    // "ok <n>" lines become "Value<n>", the names under which ValuesOf finds them.
    while (std::optional<std::string> line = process->ReadLine(kWaitMs)) {
      if (line->rfind("ok ", 0) == 0)
        reported.insert("Value" + line->substr(3));
    }
    // 128 + 9, i.e. 137.
    EXPECT_EQ(process->Wait(kWaitMs), 128 + SIGKILL);
    ASSERT_TRUE(IntegrityOk(root_ / "registry.db")) << "round " << round;
    // The store may hold values that were never reported, but each reported one must be there; the
    // first missing value ends the test.
    const std::set<std::string> stored = ValuesOf(writer);
    for (const std::string& value : reported) {
      ASSERT_TRUE(stored.count(value) == 1)
          << "round " << round << ": " << value << " is missing";
    }
  }
}

}  // namespace
}  // namespace korvex
