/*
 * Runs whole backups and the maintenance requests that come between them. Run reads the backup set
 * one entry at a time and backs up each root through the engine's BackupFolder. Consecutive roots
 * whose destinations share a first letter form one device, and each device's start and result go
 * to DeviceStatus. The error flag is state shared across methods: Report raises it, a change of
 * letter resets it, and FinishDevice turns a raised flag into a failure after flushing. Run,
 * CleanAllDrives and TrimHistory each first work off the leftovers journal for the roots the
 * backup set names.
 */
#include "backup_service/backup_job.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "backup_service/backup_set_file.h"
#include "backup_service/cancel_exception.h"
#include "backup_service/destination_path.h"
#include "backup_service/walk_counts_file.h"
#include "backup_service/walk_estimate.h"
#include "fileops/path_lookup.h"
#include "fileops/path_text.h"

namespace korvex {
namespace {

// The label of a device whose drive is not attached: three blanks and the
// serial number the backup set names it by.
std::wstring MissingDeviceLabel(std::wstring_view component) {
  return L"   " + std::wstring(component);
}

}  // namespace

// The members are built from services_, the base's member, because the parameter has already been
// moved into BackupEngine.
BackupJob::BackupJob(BackupServices services)
    : BackupEngine(std::move(services)),
      locator_(services_.device_scan),
      device_status_(services_.settings, services_.status_channel) {
  // HistoryLevels takes locator_, which the initializer list has already built.
  history_ =
      std::make_unique<HistoryLevels>(services_.files, services_.data_folder,
                                      locator_, services_.computer_name);
  log_ = std::make_unique<BackupLog>(services_.files, services_.settings,
                                     services_.clock, services_.data_folder);
  progress_ = std::make_unique<ProgressTracker>(
      services_.progress_channel, services_.progress_interval,
      services_.progress_clock, services_.walk_channel);
  leftovers_ =
      std::make_unique<LeftoverJournal>(services_.files, services_.data_folder);
}

BackupJob::~BackupJob() = default;

// Always true; with no destination, Init keeps the last one chosen.
bool BackupJob::SelectDevice(std::optional<std::wstring_view> destination) {
  history_->Init(destination);
  return true;
}

bool BackupJob::Run() {
  log_->StartRun();
  WorkOffLeftoversOfTheSet();
  // Reset and publish at once, so an observer sees a fresh record with done cleared before the
  // first root is walked.
  progress_->Reset();
  progress_->PublishNow();

  BackupSetFile backup_set(services_.files, services_.data_folder,
                           [this](const std::wstring& destination) {
                             return ResolveSerial(destination);
                           });
  // An unreadable set still lowers the in-progress flag through FinishRun, but it reports no
  // device status, not even the run-ended code.
  if (!backup_set.Read()) {
    log_->FinishRun();
    return false;
  }

  // The previous run's counts give this run's walk a total from the start.
  WalkCountsFile walk_counts(services_.files, services_.data_folder);
  // The result of Read is not checked: the estimate takes whatever counts the file object holds.
  walk_counts.Read();
  WalkEstimate estimate(
      PlannedWalkRoots(services_.files, services_.data_folder,
                       [this](const std::wstring& destination) {
                         return ResolveSerial(destination);
                       }),
      walk_counts.counts());

  // Per-run state is cleared so that a job reused for another run starts with no device open and
  // no error raised.
  clean_mode_ = 0;
  current_drive_.clear();
  ForgetDestinations();
  log_->BeginKey(current_drive_);
  try {
    // Do-while: the first entry is read before NextLine is ever called, and each continue below
    // jumps to NextLine. A set holding only "\r\n" yields no successful entry, so no device is
    // started.
    do {
      BackupRoot root;
      const BackupSetCode code = backup_set.ReadEntry(&root);
      // The serial names no attached drive. The entry is logged and fails under its blank-prefixed
      // label without touching the current device, which stays open. For example, sets E, SERX, F
      // report E started, SERX failed, E done.
      if (code == BackupSetCode::kDriveNotFound) {
        const std::wstring& component = backup_set.destination();
        Report(ResultCode::kDestinationUnreachable, component, component, false,
               true);
        ReportDeviceStatus(MissingDeviceLabel(component),
                           static_cast<uint32_t>(DeviceStatusCode::kFailed));
        continue;
      }
      if (code != BackupSetCode::kSuccess) continue;

      const std::wstring& destination = backup_set.destination();
      const std::wstring letter = destination.substr(0, 1);
      // A new letter closes the previous group with its own flag and opens a fresh one. A letter
      // seen earlier forms a new group again: E, F, E gives three start/result pairs.
      if (letter != current_drive_) {
        if (!current_drive_.empty()) FinishDevice(error_flag_);
        current_drive_ = letter;
        error_flag_ = 0;
        ReportDeviceStatus(DeviceLabel(current_drive_),
                           static_cast<uint32_t>(DeviceStatusCode::kStarted));
      }
      // A letter with no root (a drive not attached, a removable drive
      // whose file system is not mounted) takes nothing: its device fails
      // with the drive's own line, and not a byte lands in the folder that
      // an unplugged drive leaves behind.
      if (IsDriveForm(destination) &&
          services_.files.GetDriveType(destination.substr(0, 2) + L"\\") ==
              DriveType::kNoRootDir) {
        const std::wstring drive = destination.substr(0, 2);
        // set_error is true, so this device fails when FinishDevice closes it.
        Report(ResultCode::kDestinationUnreachable, drive, drive, true, true);
        continue;
      }
      // The expectation for this root comes from the previous run's counts under the same source
      // and destination. Seen, taken before and after the walk, gives this root's own count for
      // EndRoot.
      const WalkEstimate::Expectation expected =
          estimate.BeginRoot(WalkRootKey(backup_set.source(), destination));
      progress_->ExpectWalk(expected.known, expected.elsewhere, expected.here);
      const WalkCount before = progress_->Seen();
      BackupFolder(backup_set.source(), destination, root);
      estimate.EndRoot(WalkCountSince(before, progress_->Seen()));
    } while (backup_set.NextLine());
    // The last group has no following letter change to close it.
    if (!current_drive_.empty()) FinishDevice(error_flag_);
  } catch (const CCancelExeption&) {
    log_->LogCancel(current_drive_);
    if (!current_drive_.empty()) {
      FinishDevice(static_cast<uint32_t>(DeviceStatusCode::kFailed));
    }
  } catch (...) {
    // Whatever stopped the run, the device it was on did not finish.
    if (!current_drive_.empty()) {
      FinishDevice(static_cast<uint32_t>(DeviceStatusCode::kFailed));
    }
  }

  // Every path except an unreadable set reaches here, a cancel included. The counts are stored for
  // the next run's estimate, and the run ends with the empty-label code.
  log_->FinishRun();
  walk_counts.Store(estimate.CountsToKeep());
  services_.settings.WriteDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                                kLinksLeftOutValue,
                                progress_->links_left_out());
  progress_->SetDone();
  progress_->PublishNow();
  ReportDeviceStatus(L"", static_cast<uint32_t>(DeviceStatusCode::kRunEnded));
  return true;
}

bool BackupJob::CleanAllDrives() {
  WorkOffLeftoversOfTheSet();
  return BackupEngine::CleanAllDrives();
}

bool BackupJob::TrimHistory(bool all) {
  WorkOffLeftoversOfTheSet();
  return BackupEngine::TrimHistory(all);
}

// The set is read again independently of any run. When it cannot be read, roots stays empty and
// the predicate removes nothing.
void BackupJob::WorkOffLeftoversOfTheSet() {
  // The roots that the backup set leads to now, as each run names them.
  std::set<std::wstring> roots;
  BackupSetFile backup_set(services_.files, services_.data_folder,
                           [this](const std::wstring& destination) {
                             return ResolveSerial(destination);
                           });
  if (backup_set.Read()) {
    do {
      BackupRoot root;
      if (backup_set.ReadEntry(&root) != BackupSetCode::kSuccess) continue;
      DestinationPath destination(locator_, services_.computer_name);
      destination.Init(backup_set.destination());
      // An entry whose destination gives no root path adds nothing to the set.
      if (!destination.RootPath().empty()) {
        roots.insert(destination.RootPath());
      }
    } while (backup_set.NextLine());
  }
  WorkOffLeftovers([&roots](std::wstring_view root) {
    return roots.contains(std::wstring(root));
  });
}

bool BackupJob::CloseInterruptedRun() {
  const bool in_progress = log_->RunInProgress();
  // False, changing nothing, when neither the run flag nor the device status shows a run under
  // way.
  if (!in_progress && !device_status_.DeviceInProgress()) return false;
  // Lowers the flag; after a restart there is no result log to complete.
  log_->FinishRun();
  ProgressRecord record{};
  // Only a readable record that is not yet done is republished, with done set and its counts kept.
  if (services_.progress_channel != nullptr &&
      services_.progress_channel->Read(&record) && record.done == 0) {
    record.done = 1;
    services_.progress_channel->Publish(record);
  }
  device_status_.EndInterruptedRun();
  current_drive_.clear();
  error_flag_ = 0;
  return true;
}

void BackupJob::FinishDevice(uint32_t code) {
  // The flush must come first: a flush failure raises error_flag_, and the check below must see
  // it.
  FlushDestinations();  // a failed flush raises the error flag
  if (error_flag_ != 0) code = static_cast<uint32_t>(DeviceStatusCode::kFailed);
  ReportDeviceStatus(DeviceLabel(current_drive_), code);
}

void BackupJob::Report(ResultCode code, std::wstring_view source,
                       std::wstring_view destination, bool set_error,
                       bool write_log) {
  if (write_log) log_->LogResult(source, code, destination);
  if (set_error) error_flag_ = 1;
}

// Unlike a failing root, an inaccessible destination here logs its line but leaves error_flag_ as
// it is.
bool BackupJob::CheckDestination(std::wstring_view destination) {
  const std::wstring drive = ResolveSerial(std::wstring(destination));
  if (IsDirectoryLong(services_.files, drive)) return true;
  Report(ResultCode::kDestinationUnreachable, drive, drive, false, true);
  return false;
}

void BackupJob::ReportDeviceStatus(std::wstring_view label, uint32_t code) {
  device_status_.Report(label, code);
}

std::wstring BackupJob::DeviceLabel(std::wstring_view drive) const {
  std::wstring serial;
  // The lookup's result is ignored; with no matching drive the serial stays empty, giving "G: ".
  locator_.SerialForDriveLetter(drive, &serial);
  return std::wstring(drive) + L": " + serial;
}

std::wstring BackupJob::ResolveSerial(const std::wstring& destination) const {
  DestinationPath path(locator_, services_.computer_name);
  path.Init(destination);
  return path.Drive();
}

}  // namespace korvex
