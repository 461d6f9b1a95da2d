/*
 * Turns the relay's command line into a request and sends it once over the launcher's pipe.
 * ParseRelayCommandLine moves one index through the text in this order: blanks, an optional debug
 * switch with its blank, more blanks, then a single request switch. That switch goes to
 * RequestFor, which must match the whole remaining text. RunButtonRelay uses the result to choose
 * between reporting a bad line and sending the request, then reports how the send went.
 */
#include "relay/button_relay.h"

#include <array>
#include <string>

#include "platform/text.h"

namespace korvex {
namespace {

// Switches that stand for themselves, in the order they are tried.
constexpr std::array<std::wstring_view, 5> kNamedRequests = {
    L"backup_sa", L"force_backup_sa", L"restore", L"rollback_sa", L"showui"};

constexpr std::wstring_view kBackupSwitch = L"backup:";
constexpr std::wstring_view kDebugSwitch = L"debug ";

bool IsSwitchMark(wchar_t c) { return c == L'-' || c == L'/'; }

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

size_t SkipBlanks(std::wstring_view text, size_t at) {
  while (at < text.size() && text[at] == L' ') ++at;
  return at;
}

// After "backup:" there must be exactly one ASCII letter: "BACKUP:e" is 7 plus 1 characters and
// gives "backup e". Any other text must equal a name in full, so a trailing blank makes it
// invalid.
std::optional<std::string> RequestFor(std::wstring_view switch_text) {
  if (switch_text.size() == kBackupSwitch.size() + 1 &&
      StartsWithIgnoringCase(switch_text, kBackupSwitch) &&
      IsAsciiLetter(switch_text.back())) {
    return std::string("backup ") + static_cast<char>(switch_text.back());
  }
  for (std::wstring_view name : kNamedRequests) {
    if (EqualsIgnoringCase(switch_text, name)) {
      return std::string(name.begin(), name.end());  // ASCII
    }
  }
  return std::nullopt;
}

}  // namespace

RelayCommand ParseRelayCommandLine(std::wstring_view command_line) {
  RelayCommand command;
  size_t at = SkipBlanks(command_line, 0);
  // The blank belongs to the debug switch, so "/debug/restore" is not debug mode. Only one debug
  // switch is looked for, so a second "/debug " is taken as the request and fails.
  if (at < command_line.size() && IsSwitchMark(command_line[at]) &&
      StartsWithIgnoringCase(command_line.substr(at + 1), kDebugSwitch)) {
    command.debug = true;
    at = SkipBlanks(command_line, at + 1 + kDebugSwitch.size());
  }
  if (at < command_line.size() && IsSwitchMark(command_line[at])) {
    command.request = RequestFor(command_line.substr(at + 1));
  }
  return command;
}

int RunButtonRelay(std::wstring_view command_line, NamedPipeClient& pipe,
                   MessageBox& message_box, DebugOutput& debug) {
  RelayCommand command = ParseRelayCommandLine(command_line);
  if (!command.request) {
    if (command.debug) {
      std::wstring message(kInvalidArgumentMessage);
      // The shown part is cut from the whole line, leading blanks and debug switch included, at 40
      // characters.
      message += command_line.substr(0, kInvalidArgumentShownLength);
      message_box.Show(message, L"", kMbOk);
    }
    return kRelayInvalidCommandLine;  // 253 as a Linux exit status
  }
  std::string message = *command.request;
  message += '\0';  // the launcher reads a zero-terminated text
  std::string reply;
  const Win32Error error = pipe.CallNamedPipe(kLauncherPipeName, message,
                                              kLauncherReplySize, &reply);
  // A timeout counts as delivered. Every other failure shows the unreachable message, yet the exit
  // code stays kRelayDone.
  if (error == kErrorTimeout) {
    // The launcher has the request; it only did not answer in time.
    if (command.debug) debug.Write(L"btnrelay: no reply from the launcher");
  } else if (error != kErrorSuccess) {
    message_box.Show(kLauncherUnreachableMessage, L"", kMbOk);
  }
  return kRelayDone;
}

}  // namespace korvex
