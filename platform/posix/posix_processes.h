// Processes on Linux: posix_spawn for program starts (a started program's
// wait sleeps on its pidfd), xdg-open for the shell's "open" of documents,
// /proc for the process list and the program's own path, kill for ending
// a process. Paths go through the namespace's mount table (host_paths.h),
// so "Z:\usr\bin\env", "/usr/bin/env" and the C: drive under the
// machine's root all work.
#ifndef KORVEX_PLATFORM_POSIX_POSIX_PROCESSES_H_
#define KORVEX_PLATFORM_POSIX_POSIX_PROCESSES_H_

#include <memory>

#include "platform/attached_volumes.h"
#include "platform/process.h"

namespace korvex::posix {

// `volumes` adds the attached drives' letters to the paths it resolves; not
// owned, it must outlive the processes object; null: no attached drive.
std::unique_ptr<Processes> NewHostProcesses(AttachedVolumes* volumes = nullptr);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_POSIX_PROCESSES_H_
