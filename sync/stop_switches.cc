/*
 * Returns true at the first of the ten texts found as a substring anywhere in the command line.
 */
#include "sync/stop_switches.h"

namespace korvex {

bool HasStopSwitch(std::wstring_view command_line) {
  for (std::wstring_view text : kStopSwitches) {
    if (command_line.find(text) != std::wstring_view::npos) return true;
  }
  return false;
}

}  // namespace korvex
