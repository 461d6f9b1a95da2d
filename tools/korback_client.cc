#include "tools/korback_client.h"

#include <optional>
#include <string>
#include <thread>

#include "backup_service/backup_log.h"
#include "backup_service/device_status.h"
#include "backup_service/next_backup_file.h"
#include "backup_service/service_identity.h"
#include "platform/text.h"
#include "tools/korback_format.h"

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
    const std::wstring folder = RecordText(record.folderName);
    const std::wstring file = RecordText(record.fileName);
    if (host_.terminal) {
      const std::wstring line = ProgressLine(
          record.filesCopied, record.bytesDone, folder, file, host_.columns);
      if (line == last_) return;
      host_.out << '\r' << Utf8(line) << "\x1b[K" << std::flush;
      drawn_ = true;
      last_ = line;
      return;
    }
    // A run that has not reached its first folder has nothing to say yet.
    if (record.filesCopied == 0 && record.bytesDone == 0 && folder.empty() &&
        file.empty()) {
      return;
    }
    const std::wstring line =
        ProgressLine(record.filesCopied, record.bytesDone, folder, file, 0);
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

class BackupFollower {
 public:
  BackupFollower(KorbackHost& host, uint32_t timeout_seconds)
      : host_(host), state_(host), view_(host) {
    if (timeout_seconds > 0) {
      deadline_ = Clock::now() + std::chrono::seconds(timeout_seconds);
    }
  }

  // Reads the state before the request goes out.
  void Before() { started_before_ = state_.RunsStarted(); }

  int Follow() {
    if (!WaitForStart()) return TimedOut(L"start");
    if (!WaitForEnd()) return TimedOut(L"end");
    return Outcome();
  }

 private:
  // The service counts the runs it starts and, once a run has written its
  // whole outcome, the runs it finished. The request's run is the first to
  // start after it was sent: a run under way then ends first, and requests
  // that come during a run make one more run.
  bool WaitForStart() {
    while (state_.RunsStarted() == started_before_) {
      if (!Pause()) return false;
    }
    own_run_ = started_before_ + 1;
    return true;
  }

  bool WaitForEnd() {
    for (;;) {
      ProgressRecord record{};
      if (state_.Progress(&record) && record.done == 0) view_.Show(record);
      if (Finished()) break;
      if (!Pause()) {
        view_.Finish();
        return false;
      }
    }
    view_.Finish();
    return true;
  }

  // Counts wrap around, as the service's do.
  bool Finished() {
    return static_cast<int32_t>(state_.RunsFinished() - own_run_) >= 0;
  }

  // A run that went through set the done flag of its progress record and
  // wrote "LastBkStat" and "DevName"; one whose backup set could not be
  // read did neither.
  int Outcome() {
    ProgressRecord record{};
    const bool progress_readable = state_.Progress(&record);
    if (progress_readable && record.done == 0) {
      host_.out << "The backup ended without a result: the backup set "
                   "(KorBackConfig.txt) could not be read.\n";
      return kKorbackBackupFailed;
    }
    if (progress_readable) {
      host_.out << "Copied "
                << Utf8(ProgressLine(record.filesCopied, record.bytesDone, L"",
                                     L"", 0))
                << ".\n";
    }
    const std::optional<uint32_t> status = state_.LastStatus();
    if (!status || *status == 2) {
      host_.out << "The backup ended, but the service reported no result.\n";
      return kKorbackBackupFailed;
    }
    if (*status == 0) {
      host_.out << "Backup finished: no device failed.\n";
      return kKorbackSucceeded;
    }
    host_.out << "Backup finished with failures. Failing devices:\n";
    PrintDevices(host_.out, state_.FailedDevices());
    return kKorbackBackupFailed;
  }

  // Waits one poll interval; false once the deadline has passed.
  bool Pause() {
    if (deadline_ && Clock::now() >= *deadline_) return false;
    std::this_thread::sleep_for(host_.poll_interval);
    return true;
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
  uint32_t started_before_ = 0;
  uint32_t own_run_ = 0;
};

int Send(KorbackHost& host, std::wstring_view text) {
  std::string detail;
  const Win32Error error = host.bus.Call(KorBackCommandEndpoint(), text,
                                         static_cast<int32_t>(text.size()),
                                         kKorbackCallTimeoutMs, &detail);
  if (error == kErrorSuccess) return kKorbackSucceeded;
  host.err << "korback: " << Utf8(CallErrorText(error, detail)) << ".\n";
  return kKorbackUnreachable;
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
  if (last == 1u) {
    host.out << "Failing devices:\n";
    PrintDevices(host.out, state.FailedDevices());
  }
  host.out << "Backup running: "
           << (state.InProgress().value_or(0) != 0 ? "yes" : "no") << '\n';
  NextBackupFile next(host.files, host.data_folder);
  host.out << "Next backup:    "
           << (next.next_time() == 0
                   ? std::string("none scheduled")
                   : Utf8(FormatLocalFileTime(next.next_time())))
           << '\n';
  return kKorbackSucceeded;
}

}  // namespace

int RunKorback(const KorbackOptions& options, KorbackHost& host) {
  switch (options.verb) {
    case KorbackVerb::kHelp:
      host.out << kKorbackUsage;
      return kKorbackSucceeded;
    case KorbackVerb::kStatus:
      return ShowStatus(host);
    case KorbackVerb::kBackup: {
      if (!options.wait) return Send(host, options.command_text);
      BackupFollower follower(host, options.timeout_seconds);
      follower.Before();
      const int sent = Send(host, options.command_text);
      if (sent != kKorbackSucceeded) return sent;
      return follower.Follow();
    }
    case KorbackVerb::kWatch: {
      BackupFollower follower(host, options.timeout_seconds);
      follower.Before();
      return follower.Follow();
    }
    default:
      return Send(host, options.command_text);
  }
}

}  // namespace korvex
