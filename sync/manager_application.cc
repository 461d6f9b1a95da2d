/*
 * Asks the manager one question. Ask clears the answer value, tells the listener, then
 * StartAndWait starts the manager and waits in kStopCheckMs slices, checking the stop flag before
 * each slice. The answer value is read back only when the wait ended as kEnded. The listener hears
 * null after every question that got past the clear, whatever its outcome.
 */
#include "sync/manager_application.h"

#include <memory>
#include <utility>

#include "sync/manager_command.h"

namespace korvex {

ManagerApplication::ManagerApplication(Processes& processes, FileSystem& files,
                                       SyncRegistry& registry,
                                       std::wstring command,
                                       const std::atomic<int32_t>& stop,
                                       Listener listener)
    : processes_(processes),
      files_(files),
      registry_(registry),
      command_(std::move(command)),
      stop_(stop),
      listener_(std::move(listener)) {}

ManagerReply ManagerApplication::Ask(std::wstring_view switch_text,
                                     std::wstring_view folder) {
  // Returning here, and after a failed clear, skips the listener, so it is never told of a
  // question that was not asked.
  if (stop_.load() != 0) return {ManagerOutcome::kStopped, 0};
  // An answer that could not be cleared would be read again as this one.
  if (registry_.WriteSyncNumber(kSyncAnswerValue, 0) != kErrorSuccess) {
    return {ManagerOutcome::kNotStarted, 0};
  }
  const PendingQuestion question{switch_text, folder};
  if (listener_) listener_(&question);
  const ManagerOutcome outcome = StartAndWait(switch_text);
  ManagerReply reply{outcome, 0};
  // For kNotStarted and kStopped the code stays 0.
  if (outcome == ManagerOutcome::kEnded) {
    reply.code = registry_.ReadSyncNumber(kSyncAnswerValue);
  }
  if (listener_) listener_(nullptr);
  return reply;
}

ManagerOutcome ManagerApplication::StartAndWait(std::wstring_view switch_text) {
  std::unique_ptr<Process> process;
  if (processes_.Start({.program = FindManagerProgram(files_, command_),
                        .parameters = std::wstring(switch_text)},
                       &process) != kErrorSuccess) {
    return ManagerOutcome::kNotStarted;
  }
  for (;;) {
    // Checked before every slice, including the first, so a stop that rises while the manager
    // starts returns kStopped without waiting; the process is not ended here.
    if (stop_.load() != 0) return ManagerOutcome::kStopped;
    // Each slice lasts at most kStopCheckMs (50 ms), which bounds how late a stop is noticed.
    const Win32Error error = process->Wait(kStopCheckMs, nullptr);
    // A wait that fails ends the wait as an end would: what the manager
    // wrote so far is the answer.
    if (error != kErrorWaitTimeout) return ManagerOutcome::kEnded;
  }
}

}  // namespace korvex
