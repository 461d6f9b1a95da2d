// The two registry texts that become parts of paths on the sync drive:
// the computer's sync identity ("KorSyncID"), which names its folder on the
// drive, and the active drive ("ActiveDrive"), its letter.
//
// Both come from the registry, which the manager application and the group
// korvex write, and the program acts on them as root, clearing the
// identity's folder at every start. So a text that would lead a path
// anywhere but one folder, or one drive, is treated as missing.
#ifndef KORVEX_SYNC_SYNC_IDENTITY_H_
#define KORVEX_SYNC_SYNC_IDENTITY_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

// An identity of this many characters or fewer counts as missing.
inline constexpr size_t kMaxMissingSyncIdLength = 6;

// Whether an identity may name a folder: longer than 6 characters; none of
// \ / : * ? " < > | and no control character; not ending in "." or a blank
// (which Windows drops from a name, so "..", "x." and "x" would meet).
bool IsUsableSyncId(std::wstring_view id);

// The "ActiveDrive" text as the program uses it: one letter A to Z (either
// case) as it is, anything else "0", which names no drive.
std::wstring ActiveDriveOf(std::wstring_view stored);

// Whether a drive text names a drive: one letter.
bool IsDriveLetterText(std::wstring_view drive);

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_IDENTITY_H_
