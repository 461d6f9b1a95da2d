// Whether another copy of the system-protection program runs: the caller
// is one Revira process, so a second one in the list means another copy.
#ifndef KORVEX_PROTECTION_HELPER_REVIRA_INSTANCES_H_
#define KORVEX_PROTECTION_HELPER_REVIRA_INSTANCES_H_

#include <vector>

#include "platform/process.h"

namespace korvex::revira {

// True as soon as a second process whose image name contains "Revira.exe"
// (letter case counts) is found.
bool TwoRevirasIn(const std::vector<ProcessEntry>& processes);

}  // namespace korvex::revira

#endif  // KORVEX_PROTECTION_HELPER_REVIRA_INSTANCES_H_
