// korreg: the settings store from the command line (see korreg_command.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/posix/sqlite_settings_store.h"
#include "platform/text.h"
#include "tools/korreg_command.h"

// Each argument is decoded from UTF-8 to a wide string; argv[0] is left out.
int main(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(korvex::DecodeUtf8(argv[i]));
  auto store = korvex::posix::OpenMachineSettingsStore();
  int code = korvex::RunKorreg(arguments, *store, std::cout, std::cerr);
  // The flush and state check turn a failed write into exit 1 even when the command itself
  // succeeded.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "ERROR: could not write the output.\n";
    return 1;
  }
  return code;
}
