// Folders held open on the host (see Folder in platform/file_system.h):
// each operation works on one entry relative to the folder's descriptor
// with the *at() calls and never follows a link.
#ifndef KORVEX_PLATFORM_POSIX_POSIX_FOLDER_H_
#define KORVEX_PLATFORM_POSIX_POSIX_FOLDER_H_

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/volume_facts.h"

namespace korvex::posix {

// Opens the folder that `host` names as `path`. The last component must be
// a folder and no link (a volume's own folder excepted: the mount table
// names it as configured). Above it, with `links_below_volume` false the
// host resolves as usual; with it true, no component below the volume's
// folder may be a link (openat2 with RESOLVE_NO_SYMLINKS and
// RESOLVE_BENEATH, else one component at a time).
Win32Error OpenHostFolder(const HostPath& host, const std::wstring& path,
                          bool links_below_volume,
                          std::shared_ptr<VolumeFacts> facts,
                          std::unique_ptr<Folder>* folder);

// The descriptor of a folder that OpenHostFolder opened (or one that such
// a folder handed out), for the other parts of this backend that work
// relative to it; -1 for a Folder of any other kind. It stays the folder's:
// the caller neither closes it nor uses it past the folder's life.
int HostFolderDescriptor(const Folder& folder);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_POSIX_FOLDER_H_
