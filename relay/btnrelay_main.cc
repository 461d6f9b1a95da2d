// btnrelay: sends one request to the Pelleron launcher's pipe, for the
// monitor's button presses.
#include "platform/command_line.h"
#include "platform/posix/posix_message_box.h"
#include "platform/posix/posix_named_pipe.h"
#include "relay/button_relay.h"

int main(int argc, char** argv) {
  auto pipe = korvex::posix::NewNamedPipeClient();
  auto message_box = korvex::posix::NewMessageBox();
  // The exit code -3 of an invalid command line reads as 253 on Linux.
  return korvex::RunButtonRelay(korvex::WholeCommandLine(argc, argv), *pipe,
                                *message_box);
}
