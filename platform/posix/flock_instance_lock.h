// Instance locks on Linux: an exclusive flock on $KORVEX_ROOT/run/<name>.lock,
// held through a close-on-exec descriptor until the process ends. The file
// names its holder: the process id on the first line and, on the second,
// the process's start time (field 22 of /proc/PID/stat), so that a process
// id that the system has given to another program since is never taken
// for the holder.
//
// A stop sends SIGTERM through a pidfd (which stays bound to that one
// process), waits for it to end, sends SIGKILL after the grace time, and
// looks at the lock again until nobody holds it.
#ifndef KORVEX_PLATFORM_POSIX_FLOCK_INSTANCE_LOCK_H_
#define KORVEX_PLATFORM_POSIX_FLOCK_INSTANCE_LOCK_H_

#include <memory>

#include "platform/instance_lock.h"

namespace korvex::posix {

std::unique_ptr<InstanceLock> NewFlockInstanceLock();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_FLOCK_INSTANCE_LOCK_H_
