/*
 * Writes each dispatched command to the debug output as one "command: " line.
 */
#include "backup_service/standin_command_sink.h"

#include <string>

namespace korvex {

void StandInCommandSink::Dispatch(std::wstring_view command) {
  debug_.Write(L"command: " + std::wstring(command) + L"\n");
}

}  // namespace korvex
