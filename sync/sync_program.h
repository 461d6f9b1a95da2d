// The sync program from its command line to its exit status: a stop
// switch ends the running instance and then this one; a start while one
// runs ends at once and leaves it running; otherwise this process holds
// the instance lock for its life and runs the sync (sync_app.h). Every way
// it ends exits with 0; what happened goes to the log and the run status.
#ifndef KORVEX_SYNC_SYNC_PROGRAM_H_
#define KORVEX_SYNC_SYNC_PROGRAM_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/instance_lock.h"
#include "sync/sync_app.h"
#include "sync/sync_run_flags.h"

namespace korvex {

// How long a stop waits for the running instance to end by itself before
// it is ended by force.
inline constexpr uint32_t kStopGraceMs = 5000;

struct SyncProgramServices {
  SyncAppServices app;
  InstanceLock& lock;
  // The program's own path in the namespace, and its process.
  std::wstring program_path;
  ProcessId pid = 0;
};

// Runs the program with its command line (the arguments joined with
// blanks); returns its exit status, which is always 0.
int RunSyncProgram(std::wstring_view command_line,
                   const SyncProgramServices& services, SyncRunFlags& flags);

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_PROGRAM_H_
