/*
 * Checks the two registry texts that become parts of drive paths. IsUsableSyncId refuses an
 * identity that is too short, holds a separator, a reserved or a control character, or ends in a
 * dot or a blank. ActiveDriveOf keeps a single ASCII letter and turns any other text into "0".
 */
#include "sync/sync_identity.h"

namespace korvex {

namespace {

bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

}  // namespace

bool IsUsableSyncId(std::wstring_view id) {
  // An empty id also returns here, so id.back() below always has a character to look at.
  if (id.size() <= kMaxMissingSyncIdLength) return false;
  for (wchar_t c : id) {
    if (IsControl(c) ||
        std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) {
      return false;
    }
  }
  return id.back() != L'.' && id.back() != L' ';
}

bool IsDriveLetterText(std::wstring_view drive) {
  return drive.size() == 1 && IsLetter(drive[0]);
}

std::wstring ActiveDriveOf(std::wstring_view stored) {
  return IsDriveLetterText(stored) ? std::wstring(stored) : std::wstring(L"0");
}

}  // namespace korvex
