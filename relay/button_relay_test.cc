#include "relay/button_relay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvex {
namespace {

using namespace std::string_literals;
using testing::_;
using testing::DoAll;
using testing::Return;
using testing::SetArgPointee;

TEST(ParseRelayCommandLineTest, Grammar) {
  struct Case {
    std::wstring line;
    std::optional<std::string> request;  // nothing: invalid
    bool debug;
  };
  const std::optional<std::string> kInvalid;
  const Case cases[] = {
      // What the monitor passes: a blank, "/backup:" and the letter.
      {L" /backup:E", "backup E", false},
      {L"/backup:E", "backup E", false},
      {L"   -backup:z", "backup z", false},
      // Switch names ignore case; the letter keeps its own.
      {L"-BACKUP:e", "backup e", false},
      {L"/Backup:Q", "backup Q", false},
      // The letter is one letter and the switch is the whole rest.
      {L"/backup:E ", kInvalid, false},
      {L"/backup:EF", kInvalid, false},
      {L"/backup:", kInvalid, false},
      {L"/backup:1", kInvalid, false},
      {L"/backup:\u00c4", kInvalid, false},
      {L"/backup E", kInvalid, false},
      {L"/backup:E /showui", kInvalid, false},
      // The other requests, written as they are named.
      {L"/backup_sa", "backup_sa", false},
      {L"-FORCE_BACKUP_SA", "force_backup_sa", false},
      {L"/restore", "restore", false},
      {L"/RollBack_SA", "rollback_sa", false},
      {L"-showui", "showui", false},
      {L"/showui ", kInvalid, false},
      {L"/show", kInvalid, false},
      {L"/showuix", kInvalid, false},
      // No switch mark, or nothing at all.
      {L"", kInvalid, false},
      {L"   ", kInvalid, false},
      {L"restore", kInvalid, false},
      {L"\t/restore", kInvalid, false},
      {L"//restore", kInvalid, false},
      // The debug switch carries its blank.
      {L"/debug /restore", "restore", true},
      {L" -DEBUG    -backup:c", "backup c", true},
      {L"/debug/restore", kInvalid, false},
      {L"/debug", kInvalid, false},
      {L"/restore /debug", kInvalid, false},
      {L"/debug hello", kInvalid, true},
      {L"/debug ", kInvalid, true},
      // Only one debug switch is read.
      {L"/debug /debug /restore", kInvalid, true},
  };
  for (const Case& c : cases) {
    RelayCommand command = ParseRelayCommandLine(c.line);
    EXPECT_EQ(command.request, c.request) << testing::PrintToString(c.line);
    EXPECT_EQ(command.debug, c.debug) << testing::PrintToString(c.line);
  }
}

class MockPipe : public NamedPipeClient {
 public:
  MOCK_METHOD(Win32Error, CallNamedPipe,
              (std::wstring_view, std::string_view, size_t, std::string*),
              (override));
};

class MockMessageBox : public MessageBox {
 public:
  MOCK_METHOD(int, Show, (std::wstring_view, std::wstring_view, uint32_t),
              (override));
};

class MockDebugOutput : public DebugOutput {
 public:
  MOCK_METHOD(void, Write, (std::wstring_view), (override));
};

TEST(RunButtonRelayTest, SendsTheRequestWithItsZeroOnTheLauncherPipe) {
  MockPipe pipe;
  MockMessageBox box;
  EXPECT_CALL(pipe,
              CallNamedPipe(std::wstring_view(L"\\\\.\\pipe\\pelleronexp_pipe"),
                            std::string_view("backup E\0"s), 32, _))
      .WillOnce(DoAll(SetArgPointee<3>("whatever"), Return(kErrorSuccess)));
  EXPECT_CALL(box, Show).Times(0);
  MockDebugOutput debug;
  EXPECT_EQ(RunButtonRelay(L" /backup:E", pipe, box, debug), 0);
}

TEST(RunButtonRelayTest, LauncherOutOfReachIsShownAndStillEndsWithZero) {
  // Not delivered: no listener, busy, broken, or a reply too long.
  for (Win32Error error :
       {kErrorFileNotFound, kErrorPipeBusy, kErrorBrokenPipe, kErrorMoreData}) {
    MockPipe pipe;
    MockMessageBox box;
    EXPECT_CALL(pipe, CallNamedPipe).WillOnce(Return(error));
    EXPECT_CALL(box, Show(std::wstring_view(
                              L"Couldn't communicate to \"Pelleron Express HD "
                              L"Launcher\" service.\nPlease restart the "
                              L"service or reinstall Pelleron Express."),
                          std::wstring_view(L""), kMbOk))
        .WillOnce(Return(kIdOk));
    MockDebugOutput debug;
    EXPECT_EQ(RunButtonRelay(L"/debug /showui", pipe, box, debug), 0);
  }
}

// The launcher took the request and did not answer within the wait: the
// user is not told that it could not be reached; debug mode leaves a line.
TEST(RunButtonRelayTest, ReplyThatNeverComesIsNoFailure) {
  for (bool debug_mode : {false, true}) {
    MockPipe pipe;
    MockMessageBox box;
    MockDebugOutput debug;
    EXPECT_CALL(pipe, CallNamedPipe).WillOnce(Return(kErrorTimeout));
    EXPECT_CALL(box, Show).Times(0);
    EXPECT_CALL(debug, Write).Times(debug_mode ? 1 : 0);
    EXPECT_EQ(RunButtonRelay(debug_mode ? L"/debug /backup:E" : L"/backup:E",
                             pipe, box, debug),
              0);
  }
}

TEST(RunButtonRelayTest, InvalidCommandLineIsShownOnlyInDebugMode) {
  struct Case {
    std::wstring line;
    std::optional<std::wstring> shown;
  };
  const Case cases[] = {
      {L"/backup:E ", std::nullopt},
      {L"/debug", std::nullopt},
      {L"/debug hello", L"Invalid command line argument: /debug hello"},
      // The whole command line, cut to 40 characters.
      {L"/debug not-a-switch and some more words after it",
       L"Invalid command line argument: /debug not-a-switch and some more "
       L"words "},
      {L"  /debug /backup:EF",
       L"Invalid command line argument:   /debug "
       L"/backup:EF"},
  };
  for (const Case& c : cases) {
    MockPipe pipe;
    MockMessageBox box;
    EXPECT_CALL(pipe, CallNamedPipe).Times(0);
    if (c.shown) {
      EXPECT_CALL(
          box, Show(std::wstring_view(*c.shown), std::wstring_view(L""), kMbOk))
          .WillOnce(Return(kIdOk));
    } else {
      EXPECT_CALL(box, Show).Times(0);
    }
    MockDebugOutput debug;
    EXPECT_EQ(RunButtonRelay(c.line, pipe, box, debug), -3);
  }
}

}  // namespace
}  // namespace korvex
