// PendingArgument: the one slot that carries the destination of the last
// settings or clean command from the caller's thread to the command
// thread, guarded by ArgumentMutex.
//
// Neither side waits long for the other: a store that cannot take the
// mutex within a second is dropped (the request is raised all the same and
// works on what the slot held before), and a read that cannot take it gets
// the text "-", which names no destination. Reading does not empty the
// slot.
#ifndef KORVEX_BACKUP_SERVICE_PENDING_ARGUMENT_H_
#define KORVEX_BACKUP_SERVICE_PENDING_ARGUMENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace korvex {

class PendingArgument {
 public:
  // How long a store or a read waits for the mutex.
  static constexpr uint32_t kWaitMs = 1000;
  // What a read that cannot take the mutex gets.
  static constexpr std::wstring_view kUnreadable = L"-";

  PendingArgument() = default;
  PendingArgument(const PendingArgument&) = delete;
  PendingArgument& operator=(const PendingArgument&) = delete;

  // False, with the slot unchanged, when the mutex stayed busy.
  bool Store(std::wstring_view text);
  // A copy of the slot, or kUnreadable.
  std::wstring Read();

  // ArgumentMutex, for the callers that must hold the slot still.
  Mutex& mutex() { return mutex_; }

 private:
  Mutex mutex_;
  std::wstring text_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_PENDING_ARGUMENT_H_
