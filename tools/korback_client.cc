#include "tools/korback_client.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "backup_service/backup_log.h"
#include "backup_service/device_status.h"
#include "backup_service/next_backup_file.h"
#include "backup_service/run_report.h"
#include "backup_service/service_identity.h"
#include "fileops/path_text.h"
#include "platform/text.h"
#include "tools/korback_format.h"
#include "tools/korback_keep_command.h"
#include "tools/korback_schedule_command.h"
#include "tools/korback_set_command.h"
#include "tools/korback_status.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;

std::string Utf8(std::wstring_view text) { return EncodeUtf8(text); }

std::wstring CallErrorText(Win32Error error, const std::string& detail) {
  switch (error) {
    case kErrorServiceDoesNotExist:
      return L"the backup service is not installed: nothing on the message "
             L"bus starts " +
             DecodeUtf8(kServiceBusName);
    case kErrorServiceNotActive:
      return L"the message bus could not start the backup service, or it "
             L"ended before it answered";
    case kErrorAccessDenied:
      return L"the backup service does not take commands from this user "
             L"(root and the group korvex may send them)";
    case kErrorRpcServerUnavailable:
      return L"there is no message bus to reach the backup service";
    case kErrorTimeout:
      return L"the backup service did not answer in time";
    case kErrorInvalidParameter:
      return L"the command text cannot be sent";
    default:
      return L"the backup service cannot be reached: error " +
             std::to_wstring(error) +
             (detail.empty() ? L"" : L" (" + DecodeUtf8(detail) + L")");
  }
}

// What the service publishes about its runs, as far as korback reads it.
class ServiceState {
 public:
  explicit ServiceState(KorbackHost& host) : host_(host) {}

  std::optional<uint32_t> InProgress() {
    return Dword(kBackupInProgressKey, kBackupInProgressValue);
  }
  // The service's run counts; 0 before its first run.
  uint32_t RunsStarted() {
    return Dword(kBackupStatusKey, kRunsStartedValue).value_or(0);
  }
  uint32_t RunsFinished() {
    return Dword(kBackupStatusKey, kRunsFinishedValue).value_or(0);
  }
  std::optional<uint32_t> LastStatus() {
    return Dword(kBackupStatusKey, kLastBackupStatusValue);
  }
  std::wstring FailedDevices() {
    std::wstring text;
    if (host_.settings.ReadString(RegistryHive::kLocalMachine, kBackupStatusKey,
                                  kFailedDevicesValue,
                                  &text) != kErrorSuccess) {
      return L"";
    }
    return text;
  }
  bool Progress(ProgressRecord* record) {
    return host_.read_progress && host_.read_progress(record);
  }

 private:
  std::optional<uint32_t> Dword(std::wstring_view key, std::wstring_view name) {
    uint32_t value = 0;
    if (host_.settings.ReadDword(RegistryHive::kLocalMachine, key, name,
                                 &value) != kErrorSuccess) {
      return std::nullopt;
    }
    return value;
  }

  KorbackHost& host_;
};

// The labels of "DevName", one per line.
void PrintDevices(std::ostream& out, std::wstring_view list) {
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(L'\n', at);
    if (end == std::wstring_view::npos) end = list.size();
    out << "  " << Utf8(list.substr(at, end - at)) << '\n';
    at = end + 1;
  }
}

// Shows the progress record while a run goes on: one line redrawn in place
// on a terminal, plain lines (at most one a second) elsewhere.
class ProgressView {
 public:
  explicit ProgressView(KorbackHost& host) : host_(host) {}

  void Show(const ProgressRecord& record) {
    std::wstring folder;
    const std::wstring file = RecordText(record.fileName);
    if (host_.terminal) {
      const std::wstring line = Line(record, host_.columns, &folder);
      if (line == last_) return;
      host_.out << '\r' << Utf8(line) << "\x1b[K" << std::flush;
      drawn_ = true;
      last_ = line;
      return;
    }
    const std::wstring line = Line(record, 0, &folder);
    // A run that has not reached its first folder has nothing to say yet.
    if (record.filesCopied == 0 && record.bytesDone == 0 && folder.empty() &&
        file.empty()) {
      return;
    }
    const auto now = Clock::now();
    if (line == last_ ||
        (folder == last_folder_ && now - printed_ < std::chrono::seconds(1))) {
      return;
    }
    host_.out << Utf8(line) << '\n' << std::flush;
    last_ = line;
    last_folder_ = folder;
    printed_ = now;
  }

  // The line of a record: with the walk's counts (done of total, a
  // percentage and the host path) when the service publishes them, else
  // the copied files and the folder's name. *folder: the folder shown.
  std::wstring Line(const ProgressRecord& record, int columns,
                    std::wstring* folder) {
    const std::wstring file = RecordText(record.fileName);
    WalkRecord walk{};
    if (host_.read_walk && host_.read_walk(&walk) && walk.done == 0) {
      *folder = RecordText(walk.folder);
      const std::wstring path =
          folder->empty() || file.empty() ? *folder : JoinPath(*folder, file);
      return WalkProgressLine(
          walk.filesSeen, walk.filesExpected, record.filesCopied,
          record.bytesDone,
          path.empty() ? L"" : DecodeUtf8(DisplayPath(host_, path)), columns);
    }
    *folder = RecordText(record.folderName);
    return ProgressLine(record.filesCopied, record.bytesDone, *folder, file,
                        columns);
  }

  // Ends the live line, so that what follows starts on a line of its own.
  void Finish() {
    if (drawn_) host_.out << '\n' << std::flush;
    drawn_ = false;
  }

 private:
  KorbackHost& host_;
  bool drawn_ = false;
  std::wstring last_;
  std::wstring last_folder_;
  Clock::time_point printed_{};
};

int Send(KorbackHost& host, std::wstring_view text,
         CommandWatch* watch = nullptr) {
  std::string detail;
  const int32_t len = static_cast<int32_t>(text.size());
  const Win32Error error =
      watch != nullptr ? watch->Call(text, len, kKorbackCallTimeoutMs, &detail)
                       : host.bus.Call(KorBackCommandEndpoint(), text, len,
                                       kKorbackCallTimeoutMs, &detail);
  if (error == kErrorSuccess) return kKorbackSucceeded;
  host.err << "korback: " << Utf8(CallErrorText(error, detail)) << ".\n";
  return kKorbackUnreachable;
}

// Prints how a run went; the exit code. `counted`: the report's file and
// byte counts are known.
int PrintOutcome(std::ostream& out, const RunReport& report,
                 bool counted = true) {
  if (report.outcome == RunOutcome::kNoBackupSet) {
    out << "The backup ended without a result: the backup set "
           "(KorBackConfig.txt) could not be read.\n";
    return kKorbackBackupFailed;
  }
  if (counted) {
    out << "Copied "
        << Utf8(ProgressLine(report.files, report.bytes, L"", L"", 0)) << ".\n";
  }
  switch (report.outcome) {
    case RunOutcome::kSucceeded:
      out << "Backup finished: no device failed.\n";
      return kKorbackSucceeded;
    case RunOutcome::kFailed:
      out << "Backup finished with failures. Failing devices:\n";
      PrintDevices(out, report.failed_devices);
      return kKorbackBackupFailed;
    default:
      out << "The backup ended, but the service reported no result.\n";
      return kKorbackBackupFailed;
  }
}

class BackupFollower {
 public:
  BackupFollower(KorbackHost& host, uint32_t timeout_seconds)
      : host_(host), state_(host), view_(host) {
    if (timeout_seconds > 0) {
      deadline_ = Clock::now() + std::chrono::seconds(timeout_seconds);
    }
  }

  // Starts watching the service and reads the state, before the request
  // goes out. Without a watch korback still follows the counts.
  void Before() {
    if (host_.bus.Watch(KorBackCommandEndpoint(), &watch_) != kErrorSuccess) {
      watch_.reset();
    }
    started_before_ = state_.RunsStarted();
    // The service counts the runs it starts and, once a run has written
    // its whole outcome, the runs it finished; an instance that starts
    // after one ended during a run counts that run finished first. The
    // request's run is the first to start after it was sent: a run under
    // way then ends first, and requests that come during a run make one
    // more run.
    own_run_ = started_before_ + 1;
  }

  // Sends the request; the watch then follows the process that took it.
  int Request(std::wstring_view text) {
    const int sent = Send(host_, text, watch_.get());
    if (sent == kKorbackSucceeded && watch_ != nullptr) following_ = true;
    return sent;
  }

  int Follow() {
    Step step = WaitForStart();
    if (step == Step::kServerGone) {
      return Stopped("The backup service stopped before the backup started.");
    }
    if (step == Step::kDeadline) return TimedOut(L"start");
    // Following a run that someone else asked for: from now on the
    // process that serves the bus name must stay.
    if (!following_ && watch_ != nullptr) {
      if (!watch_->WatchOwner()) return StoppedDuringRun();
      following_ = true;
    }
    step = WaitForEnd();
    if (step == Step::kServerGone) return StoppedDuringRun();
    if (step == Step::kDeadline) return TimedOut(L"end");
    if (report_) {
      const int code = PrintOutcome(host_.out, *report_);
      if (report_->outcome != RunOutcome::kNoBackupSet) {
        PrintLinksLeftOut(host_);
      }
      return code;
    }
    bool counted = false;
    const RunReport written = WrittenOutcome(&counted);
    const int code = PrintOutcome(host_.out, written, counted);
    if (written.outcome == RunOutcome::kSucceeded ||
        written.outcome == RunOutcome::kFailed) {
      PrintLinksLeftOut(host_);
    }
    return code;
  }

 private:
  enum class Step { kDone, kServerGone, kDeadline };

  Step WaitForStart() {
    while (!report_ && state_.RunsStarted() == started_before_) {
      if (const Step step = Pause(); step != Step::kDone) return step;
    }
    return Step::kDone;
  }

  Step WaitForEnd() {
    Step step = Step::kDone;
    for (;;) {
      ProgressRecord record{};
      if (!report_ && state_.Progress(&record) && record.done == 0) {
        view_.Show(record);
      }
      if (report_) break;
      if (CountedFinished()) {
        step = AwaitReport();
        break;
      }
      step = Pause();
      if (step != Step::kDone) break;
    }
    view_.Finish();
    return step;
  }

  // Counts wrap around, as the service's do.
  bool CountedFinished() {
    return static_cast<int32_t>(state_.RunsFinished() - own_run_) >= 0;
  }

  // The run is counted finished; its report follows at once. Without it
  // (no watch, or the service ended in between) the registry tells.
  Step AwaitReport() {
    if (!following_) return Step::kDone;
    const auto until = Clock::now() + host_.outcome_wait;
    while (!report_ && following_ && Clock::now() < until) {
      if (Listen(std::chrono::ceil<std::chrono::milliseconds>(
              until - Clock::now())) == Step::kServerGone) {
        break;
      }
    }
    return Step::kDone;
  }

  // Waits one poll interval, or less when the service signals; kDeadline
  // once the time-out has passed.
  Step Pause() {
    auto wait = host_.poll_interval;
    if (deadline_) {
      const auto now = Clock::now();
      if (now >= *deadline_) return Step::kDeadline;
      wait = std::min(
          wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now));
    }
    return Listen(wait);
  }

  Step Listen(std::chrono::milliseconds wait) {
    if (watch_ == nullptr) {
      std::this_thread::sleep_for(wait);
      return Step::kDone;
    }
    CommandSignal signal;
    switch (watch_->Wait(static_cast<uint32_t>(wait.count()), &signal)) {
      case CommandWatch::News::kSignal:
        if (std::optional<RunReport> report = ReadRunFinished(signal);
            report && report->run == own_run_) {
          report_ = std::move(report);
        }
        return Step::kDone;
      case CommandWatch::News::kServerGone:
        if (following_) return Step::kServerGone;
        // The bus itself went away before there was a service to follow:
        // the counts are all that is left.
        watch_.reset();
        return Step::kDone;
      case CommandWatch::News::kNothing:
        return Step::kDone;
    }
    return Step::kDone;
  }

  // The outcome the run wrote: the done flag of its progress record, then
  // "LastBkStat" and "DevName". A run whose backup set could not be read
  // wrote neither.
  RunReport WrittenOutcome(bool* counted) {
    RunReport report{.run = own_run_};
    ProgressRecord record{};
    const bool progress_readable = state_.Progress(&record);
    *counted = progress_readable;
    if (progress_readable && record.done == 0) {
      report.outcome = RunOutcome::kNoBackupSet;
      return report;
    }
    if (progress_readable) {
      report.files = record.filesCopied;
      report.bytes = record.bytesDone;
    }
    const std::optional<uint32_t> status = state_.LastStatus();
    if (status == 0u || status == 1u) {
      report.outcome = static_cast<RunOutcome>(*status);
      report.failed_devices = state_.FailedDevices();
    }
    return report;
  }

  int StoppedDuringRun() {
    return Stopped(
        "The backup service stopped during the backup; the backup did not "
        "finish.");
  }

  int Stopped(std::string_view text) {
    host_.out << text << '\n' << std::flush;
    return kKorbackServiceStopped;
  }

  int TimedOut(std::wstring_view what) {
    host_.err << "korback: gave up waiting for the backup to " << Utf8(what)
              << ".\n";
    return kKorbackUnreachable;
  }

  KorbackHost& host_;
  ServiceState state_;
  ProgressView view_;
  std::optional<Clock::time_point> deadline_;
  std::unique_ptr<CommandWatch> watch_;
  // Whether the watch follows the process that serves the run.
  bool following_ = false;
  uint32_t started_before_ = 0;
  uint32_t own_run_ = 0;
  std::optional<RunReport> report_;
};

// Whether a process serves the bus name now; nullopt when the bus cannot
// tell.
std::optional<bool> ServiceOnBus(KorbackHost& host) {
  std::unique_ptr<CommandWatch> watch;
  if (host.bus.Watch(KorBackCommandEndpoint(), &watch) != kErrorSuccess) {
    return std::nullopt;
  }
  return watch->WatchOwner();
}

int ShowStatus(KorbackHost& host) {
  ServiceState state(host);
  const std::optional<uint32_t> last = state.LastStatus();
  host.out << "Last backup:    ";
  if (!last) {
    host.out << "none has finished yet\n";
  } else if (*last == 0) {
    host.out << "succeeded, no device failed\n";
  } else if (*last == 1) {
    host.out << "failed\n";
  } else {
    host.out << "running, or ended before it could report\n";
  }
  if (last == 1u) PrintFailingDevices(host, state.FailedDevices());
  if (last == 0u || last == 1u) PrintLinksLeftOut(host);
  host.out << "Backup running: ";
  const std::optional<bool> on_bus = ServiceOnBus(host);
  const bool in_progress = state.InProgress().value_or(0) != 0;
  if (!in_progress) {
    host.out << "no\n";
  } else if (on_bus.value_or(true)) {
    host.out << "yes\n";
  } else {
    // Nothing can run without the service; it closes that run as failed
    // when it starts again.
    host.out << "no (the backup service stopped during a backup)\n";
  }
  NextBackupFile next(host.files, host.data_folder);
  PrintSchedule(
      host.out,
      ScheduleFacts{
          .next_backup = next.next_time(),
          .now = LocalCountOfFileTime(host.now ? host.now() : FileTimeNow()),
          .service_running = on_bus,
          .startup = host.service_startup ? host.service_startup()
                                          : ServiceStartup::kUnknown,
          .backup_running = in_progress && on_bus.value_or(true),
      });
  return kKorbackSucceeded;
}

}  // namespace

std::optional<std::wstring> PathArgument(const KorbackHost& host,
                                         std::wstring_view argument) {
  const bool drive = argument.size() >= 2 && argument[1] == L':' &&
                     ((argument[0] >= L'A' && argument[0] <= L'Z') ||
                      (argument[0] >= L'a' && argument[0] <= L'z'));
  const bool share = argument.starts_with(L"\\\\");
  if (drive || share) {
    std::wstring path(argument);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
  }
  if (argument.empty() || !host.windows_path_of_host) return std::nullopt;
  return host.windows_path_of_host(argument);
}

std::string DisplayPath(const KorbackHost& host, std::wstring_view path) {
  if (host.host_path) {
    if (std::optional<std::string> host_path = host.host_path(path)) {
      return *host_path;
    }
  }
  return Utf8(path);
}

int SendKorbackCommand(KorbackHost& host, std::wstring_view text) {
  return Send(host, text);
}

int RunKorback(const KorbackOptions& options, KorbackHost& host) {
  switch (options.verb) {
    case KorbackVerb::kHelp:
      host.out << kKorbackUsage;
      return kKorbackSucceeded;
    case KorbackVerb::kStatus:
      return ShowStatus(host);
    case KorbackVerb::kVersions:
      return RunVersions(options.versions, host);
    case KorbackVerb::kRestore:
      return RunRestore(options.restore, host);
    case KorbackVerb::kLog:
      return RunLog(options.log, host);
    case KorbackVerb::kBackup: {
      if (!options.wait) return Send(host, options.command_text);
      const SkippedLines skipped = FindSkippedLines(host);
      BackupFollower follower(host, options.timeout_seconds);
      follower.Before();
      const int sent = follower.Request(options.command_text);
      if (sent != kKorbackSucceeded) return sent;
      return ReportSkippedLines(skipped, host.out, follower.Follow());
    }
    case KorbackVerb::kWatch: {
      BackupFollower follower(host, options.timeout_seconds);
      follower.Before();
      return follower.Follow();
    }
    case KorbackVerb::kSet:
      return RunSetCommand(options.arguments, host);
    case KorbackVerb::kSchedule:
      return RunScheduleCommand(options.arguments, host);
    case KorbackVerb::kKeep:
      return RunKeepCommand(options.arguments, host);
    default:
      return Send(host, options.command_text);
  }
}

}  // namespace korvex
