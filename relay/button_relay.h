// The button relay: turns its command line into one request on the
// Pelleron launcher's pipe. The monitor starts it for a button press with
// " /backup:" and the drive's letter.
#ifndef KORVEX_RELAY_BUTTON_RELAY_H_
#define KORVEX_RELAY_BUTTON_RELAY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/named_pipe.h"

namespace korvex {

inline constexpr std::wstring_view kLauncherPipeName =
    L"\\\\.\\pipe\\pelleronexp_pipe";
// The launcher's reply is read into this much room and not looked at.
inline constexpr size_t kLauncherReplySize = 32;

// Exit codes of the relay.
inline constexpr int kRelayDone = 0;  // also when the launcher was not reached
inline constexpr int kRelayInvalidCommandLine = -3;

inline constexpr std::wstring_view kInvalidArgumentMessage =
    L"Invalid command line argument: ";
inline constexpr size_t kInvalidArgumentShownLength = 40;
inline constexpr std::wstring_view kLauncherUnreachableMessage =
    L"Couldn't communicate to \"Pelleron Express HD Launcher\" service.\n"
    L"Please restart the service or reinstall Pelleron Express.";

struct RelayCommand {
  bool debug = false;  // the debug switch came first
  // The request text (without its terminating zero); nothing when the
  // command line is not valid.
  std::optional<std::string> request;
};

// Reads the command line: optional blanks, optionally "-debug " or
// "/debug " (the blank belongs to the switch), optional blanks, then one
// switch after "-" or "/" that makes up the whole rest: "backup:" and one
// letter, "backup_sa", "force_backup_sa", "restore", "rollback_sa" or
// "showui". Switch names are matched ignoring case; the request is written
// in lower case with the letter as typed ("BACKUP:e" gives "backup e").
RelayCommand ParseRelayCommandLine(std::wstring_view command_line);

// How long the relay waits for the launcher's reply once the request was
// sent: long enough for a busy launcher.
inline constexpr uint32_t kLauncherReplyTimeoutMs = 60000;

// Runs the relay once and returns the process exit code. The request goes
// out with its terminating zero byte. An invalid command line is reported
// only in debug mode; a request that could not be delivered always is. A
// request delivered whose reply did not come in time is no failure for the
// user: in debug mode it leaves a line on `debug`.
int RunButtonRelay(std::wstring_view command_line, NamedPipeClient& pipe,
                   MessageBox& message_box, DebugOutput& debug);

}  // namespace korvex

#endif  // KORVEX_RELAY_BUTTON_RELAY_H_
