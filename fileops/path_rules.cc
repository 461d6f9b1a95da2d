/*
 * Holds the Windows and System directories of one host and tells whether a path falls outside
 * them, by comparing text only.
 */
#include "fileops/path_rules.h"

#include <utility>

#include "platform/special_folders.h"
#include "platform/text.h"

namespace korvex {

PathRules::PathRules(std::wstring windows_dir, std::wstring system_dir)
    : windows_dir_(std::move(windows_dir)),
      system_dir_(std::move(system_dir)) {}

PathRules PathRules::ForThisMachine() {
  return PathRules(WindowsDirectory(), SystemDirectory());
}

bool PathRules::IsOutsideWindows(std::wstring_view path) const {
  if (StartsWithIgnoringCase(path, windows_dir_)) return false;
  // The System directory counts only as an exact match ignoring case; paths below it are caught by
  // the prefix test above when it lies in the Windows directory.
  return !EqualsIgnoringCase(path, system_dir_);
}

}  // namespace korvex
