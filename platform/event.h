// An event of one process (CreateEvent without a name): manual reset stays
// signalled until Reset; auto reset releases one wait per Set and then
// clears itself, and a Set with no waiter is kept until the next wait.
#ifndef KORVEX_PLATFORM_EVENT_H_
#define KORVEX_PLATFORM_EVENT_H_

#include <cstdint>

#include "platform/wait.h"

namespace korvex {

class Event final : public Waitable {
 public:
  enum class ResetMode { kManual, kAuto };

  explicit Event(ResetMode mode, bool initially_set = false);

  void Set();
  void Reset();
  // Waits at most timeout_ms (kInfinite: no limit); true when the event was
  // signalled (an auto-reset event is consumed by it), false on time-out.
  bool Wait(uint32_t timeout_ms);

 private:
  bool TryAcquireLocked() override;

  const ResetMode mode_;
  bool signalled_;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_EVENT_H_
