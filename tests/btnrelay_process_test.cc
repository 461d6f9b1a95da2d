// btnrelay as the monitor starts it: the bytes that reach the launcher's
// pipe, the exit code, and what a user sees when something is wrong.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/named_pipe.h"
#include "platform/posix/posix_named_pipe.h"
#include "platform/posix/posix_processes.h"
#include "platform/process.h"
#include "platform/text.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The launcher's pipe name in Windows form; Listen serves it under this test's root, and the relay
// reaches it because StartProgram sets KORVEX_ROOT to that root.
constexpr std::wstring_view kLauncherPipe = L"\\\\.\\pipe\\pelleronexp_pipe";
// Bounds every wait on a started program and every ServeOne that expects a request; the slow
// launcher's 6 s reply stays well inside these 20 s.
constexpr uint32_t kProgramTimeoutMs = 20000;

// Reads the file as raw bytes; a file that cannot be opened gives an empty string, so a missing
// .err file compares as no errors.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::wstring Wide(const fs::path& path) { return DecodeUtf8(path.string()); }

struct Outcome {
  uint32_t exit_code = 0;
  std::string errors;  // standard error
};

class BtnrelayTest : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so pattern then names the created directory; the ASSERT
  // stops the test before an empty root_ is ever used or removed.
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-btnrelay-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts a built program of the suite in this test's machine root,
  // without a display, its output kept in files.
  std::unique_ptr<Process> StartProgram(const std::string& name,
                                        const std::vector<std::wstring>& args,
                                        const std::string& output_name) {
    // Each argument is quoted on its own before joining, so one holding blanks, such as "
    // /backup:E", reaches the program as a single argument.
    std::vector<std::wstring> quoted;
    for (const std::wstring& a : args) quoted.push_back(QuoteArgument(a));
    std::unique_ptr<Process> process;
    // On a failed start the test fails but process stays null and is returned; callers check for
    // null.
    EXPECT_EQ(
        processes_->Start(
            {.program = Wide(fs::path(KORVEX_BIN_DIR) / name),
             .parameters = JoinArguments(quoted),
             .environment = {{L"KORVEX_ROOT", Wide(root_)}, {L"DISPLAY", L""}},
             .output_file = Wide(root_ / (output_name + ".out")),
             .error_file = Wide(root_ / (output_name + ".err"))},
            &process),
        kErrorSuccess);
    return process;
  }

  // On a timeout the test fails, and the returned value is whatever Wait left in exit_code,
  // starting from 0.
  static uint32_t WaitForExit(Process& process) {
    uint32_t exit_code = 0;
    Win32Error error = process.Wait(kProgramTimeoutMs, &exit_code);
    EXPECT_EQ(error, kErrorSuccess) << "the program did not end";
    return exit_code;
  }

  Outcome Relay(const std::vector<std::wstring>& arguments) {
    std::unique_ptr<Process> relay =
        StartProgram("btnrelay", arguments, "relay");
    // A start that failed yields 0xFFFFFFFF, an exit code no test expects, so it cannot pass for
    // success.
    if (relay == nullptr) return {0xFFFFFFFF, ""};
    Outcome outcome;
    outcome.exit_code = WaitForExit(*relay);
    outcome.errors = ReadFile(root_ / "relay.err");
    return outcome;
  }

  // Runs the relay while the test serves the launcher's pipe; returns the
  // request that arrived.
  std::string RelayToListener(const std::vector<std::wstring>& arguments,
                              Outcome* outcome) {
    std::string request;
    // The listener serves on its own thread because Relay blocks until the relay exits, and the
    // relay waits for the launcher's reply before it exits.
    std::thread launcher([&] {
      EXPECT_EQ(listener_->ServeOne(
                    kProgramTimeoutMs,
                    [](const std::string&) { return "OK\0"s; }, &request),
                kErrorSuccess);
    });
    *outcome = Relay(arguments);
    // Joining before returning makes sure that request, which the thread writes by reference, is
    // complete.
    launcher.join();
    return request;
  }

  void Listen() {
    // The listener must exist before any relay starts; without it the relay reports that the
    // launcher is not running, as LauncherNotRunningIsShownAndEndsWithZero shows.
    ASSERT_EQ(posix::ListenOnNamedPipe(kLauncherPipe, root_, 4, &listener_),
              kErrorSuccess);
  }

  std::unique_ptr<Processes> processes_ = posix::NewHostProcesses();
  std::unique_ptr<NamedPipeListener> listener_;
  fs::path root_;
};

TEST_F(BtnrelayTest, SendsEachRequestWithItsTerminatingZero) {
  // One listener serves every case in turn, with a fresh ServeOne per case.
  Listen();
  struct Case {
    std::vector<std::wstring> arguments;
    std::string request;
  };
  // The switch word matches with either '-' or '/', in any case and after a leading blank, and is
  // sent lowercased, while the drive letter is sent as given: "-BACKUP:e" becomes "backup e".
  const Case cases[] = {
      // As the monitor starts it: " /backup:" and the drive letter.
      {{L" /backup:E"}, "backup E\0"s},
      {{L"/backup:E"}, "backup E\0"s},
      {{L"-BACKUP:e"}, "backup e\0"s},
      {{L"/debug", L"/restore"}, "restore\0"s},
      {{L"/backup_sa"}, "backup_sa\0"s},
      {{L"-Force_Backup_SA"}, "force_backup_sa\0"s},
      {{L"/restore"}, "restore\0"s},
      {{L"/ROLLBACK_SA"}, "rollback_sa\0"s},
      {{L"-showui"}, "showui\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(JoinArguments(c.arguments)));
    Outcome outcome;
    EXPECT_EQ(RelayToListener(c.arguments, &outcome), c.request);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(outcome.errors, "");
  }
}

TEST_F(BtnrelayTest, InvalidCommandLineSendsNothingAndEndsWith253) {
  Listen();
  struct Case {
    std::vector<std::wstring> arguments;
    std::string shown;
  };
  const Case cases[] = {
      {{L"/backup:E "}, ""},
      {{L"/backup:E", L"x"}, ""},
      {{L"/backup:EF"}, ""},
      {{}, ""},
      // "debug" at the very end lacks the blank of the debug switch.
      {{L"-debug"}, ""},
      {{L"/debug", L"restore"},
       "Invalid command line argument: /debug restore\n"},
      // The whole command line, cut to 40 characters.
      {{L"/debug", L"/backup:E", L"and-a-long-tail-of-more-words"},
       "Invalid command line argument: /debug /backup:E "
       "and-a-long-tail-of-more\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(JoinArguments(c.arguments)));
    Outcome outcome = Relay(c.arguments);
    // -3 as the host reports an exit status.
    EXPECT_EQ(outcome.exit_code, 253u);
    EXPECT_EQ(outcome.errors, c.shown);
    std::string request;
    // A ServeOne with zero timeout checks that no connection is pending: kErrorWaitTimeout means
    // the relay sent nothing, and anything that did arrive is printed.
    EXPECT_EQ(listener_->ServeOne(
                  0, [](const std::string&) { return ""s; }, &request),
              kErrorWaitTimeout)
        << "sent: " << request;
  }
}

// A busy launcher that answers after 6 s still has the request: the relay
// waits for the reply and tells the user nothing.
TEST_F(BtnrelayTest, SlowLauncherReplyIsAwaitedWithoutAMessage) {
  Listen();
  std::string request;
  std::thread launcher([&] {
    EXPECT_EQ(listener_->ServeOne(
                  kProgramTimeoutMs,
                  [](const std::string&) {
                    std::this_thread::sleep_for(std::chrono::seconds(6));
                    return "OK\0"s;
                  },
                  &request),
              kErrorSuccess);
  });
  Outcome outcome = Relay({L"/debug", L"/backup:E"});
  launcher.join();
  EXPECT_EQ(request, "backup E\0"s);
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(outcome.errors, "");
}

TEST_F(BtnrelayTest, LauncherNotRunningIsShownAndEndsWithZero) {
  // No Listen here, so there is no pipe; the relay tells the user on standard error and still ends
  // with 0.
  Outcome outcome = Relay({L" /backup:E"});
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(outcome.errors,
            "Couldn't communicate to \"Pelleron Express HD Launcher\" "
            "service.\nPlease restart the service or reinstall Pelleron "
            "Express.\n");
}

TEST_F(BtnrelayTest, LauncherStandInRecordsWhatTheRelaySent) {
  fs::path record = root_ / "requests.bin";
  std::unique_ptr<Process> launcher = StartProgram(
      "launcher-standin",
      {L"--count", L"1", L"--record", Wide(record), L"--timeout", L"20"},
      "launcher");
  ASSERT_NE(launcher, nullptr);
  fs::path socket = root_ / "run" / "pipe" / "pelleronexp_pipe";
  for (int i = 0; i < 1000 && !fs::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(socket)) << ReadFile(root_ / "launcher.err");

  Outcome outcome = Relay({L" /backup:E"});
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(WaitForExit(*launcher), 0u);
  EXPECT_EQ(ReadFile(record), "backup E\0"s);
  // The 9 bytes are the 8 characters of "backup E" plus the terminating zero.
  EXPECT_EQ(ReadFile(root_ / "launcher.out"),
            "launcher-standin: listening on \\\\.\\pipe\\pelleronexp_pipe\n"
            "request 1: \"backup E\\0\" (9 bytes)\n");
}

}  // namespace
}  // namespace korvex
