/*
 * Turns a start of the sync program into a stop of the running instance, an immediate end, or a
 * full run. The stop switch is checked before the instance lock is claimed, so a stopping process
 * never becomes the instance. A run records the process id in the run status, runs a SyncApp while
 * holding the lock, and then marks the status as ended with the reason the app returned. Each
 * failure goes to the event log, and the return value is 0 on every path.
 */
#include "sync/sync_program.h"

#include "sync/stop_switches.h"

namespace korvex {
namespace {

void Info(const SyncProgramServices& services, std::wstring_view text) {
  services.app.event_log.ReportInformation(kSyncLogSource, text);
}

// stopped stays 0 when no instance held the lock, so a stop with nothing to stop logs nothing.
int Stop(const SyncProgramServices& services) {
  ProcessId stopped = 0;
  const Win32Error error =
      services.lock.StopHolder(kSyncInstanceName, kStopGraceMs, &stopped);
  if (error != kErrorSuccess) {
    services.app.event_log.ReportError(
        kSyncLogSource, L"cannot stop the running KorSync (error " +
                            std::to_wstring(error) + L")");
  } else if (stopped != 0) {
    Info(services, L"stopped the running KorSync (pid " +
                       std::to_wstring(stopped) + L")");
  }
  return 0;
}

}  // namespace

int RunSyncProgram(std::wstring_view command_line,
                   const SyncProgramServices& services, SyncRunFlags& flags) {
  if (HasStopSwitch(command_line)) return Stop(services);
  bool elsewhere = false;
  // Claim sets elsewhere when another process already holds the lock.
  const Win32Error error = services.lock.Claim(kSyncInstanceName, &elsewhere);
  if (error != kErrorSuccess) {
    services.app.event_log.ReportError(
        kSyncLogSource, L"cannot take the instance lock (error " +
                            std::to_wstring(error) + L")");
    return 0;
  }
  // The instance that runs keeps its run status; this start only ends.
  if (elsewhere) {
    services.app.debug.Write(L"KorSync: another instance runs; ending");
    return 0;
  }
  RunStatusReport& status = services.app.status;
  // The pid is recorded before the app starts, so the status names this process throughout the
  // run.
  status.Change([&](RunStatus& run) { run.pid = services.pid; });
  Info(services, L"started (pid " + std::to_wstring(services.pid) + L")");
  SyncEnd end;
  {
    SyncApp app(services.app, flags);
    end = app.Run(services.program_path);
  }
  status.Change([&](RunStatus& run) {
    run.state = RunState::kEnded;
    run.reason = std::wstring(SyncEndText(end));
    // Clears any question still pending, so an ended run does not keep asking it.
    run.question.reset();
  });
  Info(services, L"ended: " + std::wstring(SyncEndText(end)));
  return 0;
}

}  // namespace korvex
