// A program that runs at most once per machine, and that another start may
// stop: a lock held for the life of the process that names its holder, so
// that a stop request reaches exactly the process that holds it and waits
// until it is gone.
#ifndef KORVEX_PLATFORM_INSTANCE_LOCK_H_
#define KORVEX_PLATFORM_INSTANCE_LOCK_H_

#include <cstdint>
#include <string_view>

#include "platform/process.h"
#include "platform/win32_error.h"

namespace korvex {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;

  // Takes the lock `name` for this process until it ends, however it ends
  // (the object must live that long). 0 with *held_elsewhere false: this
  // process holds it now; 0 with *held_elsewhere true: another process
  // holds it; any other result: it could not be taken at all.
  virtual Win32Error Claim(std::wstring_view name, bool* held_elsewhere) = 0;

  // The process that holds `name`, 0 when none does. Reading it never
  // disturbs a claim.
  virtual Win32Error Holder(std::wstring_view name, ProcessId* holder) = 0;

  // Ends the process that holds `name`: asks it to end, ends it by force
  // after `grace_ms`, and returns only once it has ended and the lock is
  // free. *stopped is the process ended (0: none held the lock). 5 when
  // the holder may not be ended by this process.
  virtual Win32Error StopHolder(std::wstring_view name, uint32_t grace_ms,
                                ProcessId* stopped) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_INSTANCE_LOCK_H_
