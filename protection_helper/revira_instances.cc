/*
 * Counts processes whose image name contains "Revira.exe", letter case included, and stops at the
 * second one found.
 */
#include "protection_helper/revira_instances.h"

#include <string_view>

namespace korvex::revira {

bool TwoRevirasIn(const std::vector<ProcessEntry>& processes) {
  int found = 0;
  for (const ProcessEntry& process : processes) {
    if (process.image_name.find(L"Revira.exe") != std::wstring::npos &&
        ++found == 2) {
      return true;
    }
  }
  return false;
}

}  // namespace korvex::revira
