// btnrelay: sends one request to the Pelleron launcher's pipe, for the
// monitor's button presses.
#include "platform/command_line.h"
#include "platform/posix/posix_message_box.h"
#include "platform/posix/posix_named_pipe.h"
#include "platform/posix/stderr_debug_output.h"
#include "platform/qt/session_message_box.h"
#include "relay/button_relay.h"

int main(int argc, char** argv) {
  auto pipe =
      korvex::posix::NewNamedPipeClient({}, korvex::kLauncherReplyTimeoutMs);
  // A Qt box on the user's display, made only when there is one to show.
  auto message_box = korvex::qt::NewSessionMessageBox(
      "btnrelay", korvex::posix::NewMessageBox());
  // The relay's debug lines go to standard error whatever KORVEX_DEBUG
  // says: only its own "debug" switch writes them.
  auto debug = korvex::posix::NewStreamDebugOutput(stderr);
  // The exit code -3 of an invalid command line reads as 253 on Linux.
  return korvex::RunButtonRelay(korvex::WholeCommandLine(argc, argv), *pipe,
                                *message_box, *debug);
}
