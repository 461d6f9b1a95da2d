// Deletion of a folder and everything in it, whatever the depth of the tree
// and the length of its paths, never following a link.
#ifndef KORVEX_FILEOPS_DELETE_TREE_H_
#define KORVEX_FILEOPS_DELETE_TREE_H_

#include <string_view>

#include "platform/file_system.h"

namespace korvex {

// Deletes `folder` with every file and folder below it. Paths of any length
// are handled (the long form where the ordinary one is too long). A link to
// a folder, inside the tree or as `folder` itself, is removed as the link:
// nothing behind it is touched. A read-only file stays where it is, and so
// do the folders above it. True only when the folder is gone; false when it
// was missing, is not a folder, or anything stayed.
bool DeleteTree(FileSystem& files, std::wstring_view folder);

struct DeleteTreeOptions {
  // A read-only file or folder is deleted too: its read-only attribute is
  // cleared for the delete and put back when the delete still fails.
  bool read_only_too = false;
};

// Deletes the entry `name` of the open folder `parent` with everything
// below it, reaching every entry from an open folder and never by path, so
// that a folder swapped for a link during the delete is not followed: a
// link, wherever it stands, is deleted as itself; a file as DeleteTree
// deletes it, unless `options` say otherwise. True only when the entry is
// gone; false when it was missing or anything stayed.
bool DeleteTreeIn(Folder& parent, std::wstring_view name,
                  const DeleteTreeOptions& options = {});

}  // namespace korvex

#endif  // KORVEX_FILEOPS_DELETE_TREE_H_
