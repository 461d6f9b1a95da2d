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

constexpr std::wstring_view kJournalName = L"log\\korback.log";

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
  // The size of the run journal, which grows by a header at the start of
  // every run.
  uint64_t JournalSize() {
    FindData info;
    if (host_.files.GetFileInfo(host_.data_folder + std::wstring(kJournalName),
                                &info) != kErrorSuccess) {
      return 0;
    }
    return info.size;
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
  void Before() {
    journal_before_ = state_.JournalSize();
    seen_idle_ = state_.InProgress().value_or(0) == 0;
  }

  int Follow() {
    if (!WaitForStart()) return TimedOut(L"start");
    if (!WaitForEnd()) return TimedOut(L"end");
    return Outcome();
  }

 private:
  // The run this request started has begun: a header more in the journal,
  // or "backupInProgress" raised once it was seen lowered (it is raised
  // before the header is written, and the journal may not be writable).
  bool WaitForStart() {
    for (;;) {
      const uint32_t in_progress = state_.InProgress().value_or(0);
      if (state_.JournalSize() > journal_before_) return true;
      if (in_progress == 0) seen_idle_ = true;
      if (in_progress != 0 && seen_idle_) return true;
      if (!Pause()) return false;
    }
  }

  bool WaitForEnd() {
    for (;;) {
      ProgressRecord record{};
      if (state_.Progress(&record) && record.done == 0) view_.Show(record);
      if (state_.InProgress().value_or(0) == 0) break;
      if (!Pause()) {
        view_.Finish();
        return false;
      }
    }
    view_.Finish();
    return true;
  }

  // The run has lowered "backupInProgress". A run that went through sets
  // the done flag and then writes "LastBkStat"; one whose backup set could
  // not be read does neither.
  int Outcome() {
    const auto limit = Clock::now() + host_.outcome_wait;
    bool done = false;
    bool progress_readable = false;
    for (;;) {
      ProgressRecord record{};
      if (state_.Progress(&record)) {
        progress_readable = true;
        done = record.done != 0;
        if (done) last_record_ = record;
      }
      if ((done || !progress_readable) &&
          state_.LastStatus().value_or(2) != 2) {
        break;
      }
      if (Clock::now() >= limit) break;
      std::this_thread::sleep_for(host_.poll_interval);
    }
    if (progress_readable && !done) {
      host_.out << "The backup ended without a result: the backup set "
                   "(KorBackConfig.txt) could not be read.\n";
      return kKorbackBackupFailed;
    }
    if (done) {
      host_.out << "Copied "
                << Utf8(ProgressLine(last_record_.filesCopied,
                                     last_record_.bytesDone, L"", L"", 0))
                << ".\n";
    }
    // The list of failing devices is written right after the status.
    std::this_thread::sleep_for(host_.poll_interval);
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
  uint64_t journal_before_ = 0;
  bool seen_idle_ = false;
  // The record of the finished run: what it copied.
  ProgressRecord last_record_{};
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
    default:
      return Send(host, options.command_text);
  }
}

}  // namespace korvex
