// What the manager stand-in does for one question of the sync program: a
// line of words, read left to right.
//   NUMBER             the answer, written to "KorSyncGUI" (100 yes,
//                      150 yes to all, 500 no, 550 no to all, or any code)
//   none               no answer is written (the default)
//   delay MS           waits MS milliseconds first
//   hang               never ends (after the command, without an answer)
//   run COMMAND...     the rest of the line is a shell command (sh -c),
//                      run to its end before the answer
//   add-records E1|E2  (-syncdest) the rest of the line: this computer's
//                      entries, separated by "|", added to the drive's
//                      configuration file with an entries header
// For example "delay 500 150", "100 run touch /tmp/x", "hang",
// "add-records C:\Data|<MYDOCUMENTS>\Projects".
#ifndef KORVEX_TOOLS_MANAGER_SCRIPT_H_
#define KORVEX_TOOLS_MANAGER_SCRIPT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

struct ManagerScript {
  std::optional<uint32_t> answer{};
  uint32_t delay_ms = 0;
  bool hang = false;
  std::wstring command{};  // empty: none
  bool add_records = false;
  std::vector<std::wstring> entries{};
  bool operator==(const ManagerScript&) const = default;
};

// False, with *error saying what is wrong, for a line that is not a script.
bool ParseManagerScript(std::string_view line, ManagerScript* script,
                        std::string* error);

}  // namespace korvex

#endif  // KORVEX_TOOLS_MANAGER_SCRIPT_H_
