// Making folder trees: a folder with its missing parents, in the long form
// where the ordinary one is too long. Every operation reports failure by
// its result only; callers decide.
#ifndef KORVEX_FILEOPS_FOLDER_TREE_H_
#define KORVEX_FILEOPS_FOLDER_TREE_H_

#include <string_view>

#include "platform/file_system.h"

namespace korvex {

// Creates the folder and its missing parents, in the long form when the
// path is too long for the ordinary one. An existing folder gives false:
// callers test IsDirectoryLong first.
bool CreateFolderLong(FileSystem& files, std::wstring_view folder);

// Creates the missing ancestors of `folder` (not the folder itself): climbs
// until a parent can be created, then creates the rest back down. False
// when the text holds no backslash, when the parent already exists, or
// when a creation fails; it is meant to follow a failed creation of the
// folder itself.
bool CreateParents(FileSystem& files, std::wstring_view folder);

// Makes sure the folder of a file path exists (created with its parents
// when missing) and is a sound drive or UNC path. False when the path holds
// no backslash or the folder cannot be made. Folders too long for the
// ordinary form pass: they are reached through the long form.
bool EnsureParentFolder(FileSystem& files, std::wstring_view file_path);

}  // namespace korvex

#endif  // KORVEX_FILEOPS_FOLDER_TREE_H_
