// The manager application as the sync program asks it: start it with a
// switch, wait until it ends, and read its answer from "KorSyncGUI".
//
// "KorSyncGUI" is set to 0 before each start, so that a manager that ends
// without writing an answer can never pass on an earlier one. The wait has
// no time limit, but it also ends when the run's stop flag rises: the
// manager is then left running and there is no answer, so that a stop
// request can end a run that waits on a question nobody answers.
#ifndef KORVEX_SYNC_MANAGER_APPLICATION_H_
#define KORVEX_SYNC_MANAGER_APPLICATION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/process.h"
#include "sync/sync_registry.h"

namespace korvex {

// How a question ended.
enum class ManagerOutcome {
  kEnded,       // the manager ended; its code is what "KorSyncGUI" holds
  kNotStarted,  // the manager could not be started (or its answer could
                // not be cleared first): nothing was asked
  kStopped,     // the stop flag rose first; the manager may still run
};

struct ManagerReply {
  ManagerOutcome outcome = ManagerOutcome::kNotStarted;
  // "KorSyncGUI" after the manager ended (0: nothing written); 0 otherwise.
  uint32_t code = 0;
  bool operator==(const ManagerReply&) const = default;
};

// A question while it waits for the manager, for those who show the run's
// state.
struct PendingQuestion {
  std::wstring_view switch_text;  // " -syncreplace 3", " -syncdest"
  std::wstring_view folder;       // empty for the first-time setup
};

class ManagerApplication {
 public:
  // How often the wait looks at the stop flag.
  static constexpr uint32_t kStopCheckMs = 50;

  // Told of each question when the manager is about to start (with the
  // question) and when the wait is over (with null).
  using Listener = std::function<void(const PendingQuestion* question)>;

  // `command` is ManagerCommand(...) (manager_command.h). The references
  // must outlive the object; `stop` is the run's stop flag.
  ManagerApplication(Processes& processes, FileSystem& files,
                     SyncRegistry& registry, std::wstring command,
                     const std::atomic<int32_t>& stop,
                     Listener listener = nullptr);

  // Starts the manager with `switch_text` as its whole command line and
  // waits for it. `folder` is only told to the listener.
  ManagerReply Ask(std::wstring_view switch_text,
                   std::wstring_view folder = {});

  const std::wstring& command() const { return command_; }

 private:
  ManagerOutcome StartAndWait(std::wstring_view switch_text);

  Processes& processes_;
  FileSystem& files_;
  SyncRegistry& registry_;
  const std::wstring command_;
  const std::atomic<int32_t>& stop_;
  Listener listener_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_MANAGER_APPLICATION_H_
