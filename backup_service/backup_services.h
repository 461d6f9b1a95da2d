// BackupServices: everything the backup engine reaches outside itself,
// handed in whole so that tests can put real files under a private machine
// root, simulated drives and doubles in their places.
#ifndef KORVEX_BACKUP_SERVICE_BACKUP_SERVICES_H_
#define KORVEX_BACKUP_SERVICE_BACKUP_SERVICES_H_

#include <chrono>
#include <string>

#include "backup_service/drive_locator.h"
#include "backup_service/local_clock.h"
#include "backup_service/progress_tracker.h"
#include "fileops/path_rules.h"
#include "platform/file_system.h"
#include "platform/settings_store.h"
#include "shared/progress_channel.h"

namespace korvex {

struct BackupServices {
  // Required; each must outlive the engine.
  FileSystem& files;
  SettingsStore& settings;
  LocalClock& clock;
  // Where the Windows and System directories are.
  PathRules path_rules;
  // The service data folder, "C:\ProgramData\Korvex\ZUV\" (see
  // DataFilePath); empty when it cannot be found.
  std::wstring data_folder{};
  // The computer's name: its folder in every backup root.
  std::wstring computer_name{};
  // The attached drives, in the manner of KVXScanForDevices.
  DeviceScan device_scan{};
  // May be null: then that record is not published.
  CopyProgressChannel* progress_channel = nullptr;
  StatusChannel* status_channel = nullptr;
  // The walk's counts for the suite's own clients (shared/walk_channel.h);
  // may be null.
  WalkChannel* walk_channel = nullptr;
  // The pace of progress publications and the clock that measures it
  // (empty: the steady clock).
  std::chrono::milliseconds progress_interval = kProgressInterval;
  ProgressTracker::Clock progress_clock{};
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_BACKUP_SERVICES_H_
