#include <sys/resource.h>
#include <unistd.h>

#include "platform/thread_priority.h"

namespace korvex {

// A Linux thread has a nice value of its own, addressed by its thread id.
bool LowerCurrentThreadPriority() {
  constexpr int kLowestNice = 19;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowestNice) ==
         0;
}

}  // namespace korvex
