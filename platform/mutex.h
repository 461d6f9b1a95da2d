// A mutex of one process (CreateMutex without a name). Like the host's, it
// is owned by a thread and recursive: the owner may lock it again and must
// unlock it as often. Waits have a time-out, so a caller can give up on a
// busy lock instead of blocking.
#ifndef KORVEX_PLATFORM_MUTEX_H_
#define KORVEX_PLATFORM_MUTEX_H_

#include <cstdint>
#include <thread>

#include "platform/wait.h"

namespace korvex {

class Mutex final : public Waitable {
 public:
  explicit Mutex(bool initially_owned = false);

  // Waits at most timeout_ms (kInfinite: no limit) for the mutex; true once
  // the calling thread owns it.
  bool Lock(uint32_t timeout_ms);
  // Releases one level of ownership; false (and nothing changes) when the
  // calling thread does not own the mutex.
  bool Unlock();

 private:
  bool TryAcquireLocked() override;

  std::thread::id owner_;
  uint32_t depth_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_MUTEX_H_
