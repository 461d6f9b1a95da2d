/*
 * Turns a pass's ignored reasons and endings into the text shown for them.
 */
#include "sync/pass_report.h"

namespace korvex {

std::wstring_view PassIgnoredText(PassIgnored why) {
  switch (why) {
    case PassIgnored::kEntryLeftOut:
      return L"the folder is left out (hidden, system, temporary or its name)";
    case PassIgnored::kEntryDriveRoot:
      return L"a drive's root is not synced";
    case PassIgnored::kLetterCaseClash:
      return L"another name in its folder differs only in letter case";
  }
  // Reached only for a value outside the named enumerators, which an enum class can hold.
  return L"ignored";
}

std::wstring_view PassEndText(PassEnd end) {
  switch (end) {
    case PassEnd::kNotEnded:
      return L"running";
    case PassEnd::kCompleted:
      return L"completed";
    case PassEnd::kStopped:
      return L"stopped";
    case PassEnd::kDriveGone:
      return L"the drive went away";
  }
  // The same fallback for PassEnd: an unnamed value reads as still running.
  return L"running";
}

}  // namespace korvex
