// Recursive change notification on Linux: one inotify instance per
// watched tree and a watch on every folder of it, added by walking the tree
// without following a link. The ports are epoll ports.
//
// inotify's limit is the number of watches a user may hold
// (fs.inotify.max_user_watches); a folder that cannot get one leaves the
// tree partly watched, which every read then reports until the watch is
// gone. Changes made by other machines on a network share are not seen.
#ifndef KORVEX_PLATFORM_POSIX_INOTIFY_DIRECTORY_WATCH_H_
#define KORVEX_PLATFORM_POSIX_INOTIFY_DIRECTORY_WATCH_H_

#include <chrono>
#include <memory>

#include "platform/attached_volumes.h"
#include "platform/directory_watch.h"

namespace korvex::posix {

// How long a read waits for the second name of a rename before it takes
// the first for a removal.
inline constexpr std::chrono::milliseconds kRenamePairWait{5};

// `volumes` (may be null) are the attached drives' volumes that paths may
// name; it must outlive the object.
std::unique_ptr<ChangeNotification> NewInotifyChangeNotification(
    AttachedVolumes* volumes);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_INOTIFY_DIRECTORY_WATCH_H_
