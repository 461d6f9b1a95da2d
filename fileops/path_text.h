// Rules on the text of Windows-style paths, without touching any file:
// their drive and UNC forms, the join of a folder and a name, the share
// part of a UNC path, and the syntax check of an ordinary path.
//
// Paths are drive paths ("C:\...") and UNC paths ("\\server\share\...").
// Lengths count UTF-16 units, as the host does.
#ifndef KORVEX_FILEOPS_PATH_TEXT_H_
#define KORVEX_FILEOPS_PATH_TEXT_H_

#include <string>
#include <string_view>

namespace korvex {

// The drive form: the second character is ':' ("C:", "C:\a", "C:a").
bool IsDriveForm(std::wstring_view path);

// The UNC form: the text starts with two backslashes (the long form
// "\\?\..." too).
bool IsUncForm(std::wstring_view path);

// Folder + "\" + name, without doubling a final backslash of the folder
// ("C:\" + "x" is "C:\x"); an empty folder gives "\" + name.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);

// For a path that starts with two backslashes and holds a backslash after
// its server name and another after its share name: true and "\\server\share"
// in *root. Otherwise false and *root emptied.
bool UncShareRoot(std::wstring_view path, std::wstring* root);

// Whether `path` is `root` or lies below it, by whole components. The
// drive letter, or the UNC server and share, compare ignoring case; the
// rest exactly, as the host's file systems name files. Final backslashes
// do not count ("C:\" holds all of C:). A root of neither form (a drive
// named by its serial number) compares exactly.
bool IsSameOrBelow(std::wstring_view path, std::wstring_view root);

// Backslashes counted from the start of the text, stopping at its end or as
// soon as the count reaches `limit`.
int CountBackslashes(std::wstring_view text, int limit);

// Syntax check of an ordinary path: "X:" with a letter X, 2 to 260 units,
// or "\\..." with 13 to 260 units; and none of / : ? " < > | from the third
// character on ('*' and '\' are allowed).
bool IsValidPath(std::wstring_view path);

// IsValidPath without the upper length limit: a folder too long for the
// ordinary form is still sound, since the long form reaches it.
bool IsValidPathOfAnyLength(std::wstring_view path);

}  // namespace korvex

#endif  // KORVEX_FILEOPS_PATH_TEXT_H_
