// DeviceStatus: how the last backup went, device by device, told to the
// rest of the suite.
//
// A run backs up its roots grouped by destination drive ("device"). While a
// device's roots are backed up, the StatusRecord on "GUA_IPC_FILE" names
// the device with state 2 and HKEY_LOCAL_MACHINE "SOFTWARE\Korvex\ZUV"
// value "LastBkStat" is 2. At the end of the run "LastBkStat" becomes 0
// (no device failed) or 1, "DevName" lists the failing devices' labels,
// each followed by "\n", in label order, and the StatusRecord carries the
// same state and list (cut to what the record holds).
//
// A device label is the drive letter, ": " and the drive's serial number
// ("E: SER123"), or three blanks and the serial number by which the backup
// set names a drive that is not attached ("   SER123").
#ifndef KORVEX_BACKUP_SERVICE_DEVICE_STATUS_H_
#define KORVEX_BACKUP_SERVICE_DEVICE_STATUS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/settings_store.h"
#include "shared/progress_channel.h"

namespace korvex {

inline constexpr std::wstring_view kBackupStatusKey =
    L"SOFTWARE\\Korvex\\ZUV\\";
inline constexpr std::wstring_view kLastBackupStatusValue = L"LastBkStat";
inline constexpr std::wstring_view kFailedDevicesValue = L"DevName";
// REG_DWORDs that the service counts up when a backup run starts and once
// it has written all of its outcome, so that a client can follow the run
// its request started and knows when "LastBkStat" and "DevName" are that
// run's (they are written after the run's end is announced).
inline constexpr std::wstring_view kRunsStartedValue = L"RunsStarted";
inline constexpr std::wstring_view kRunsFinishedValue = L"RunsFinished";
// REG_DWORD written at the end of each run: the symbolic links its walk
// left out (a walk never follows a link).
inline constexpr std::wstring_view kLinksLeftOutValue = L"LinksLeftOut";

// The codes of DeviceStatus::Report.
enum class DeviceStatusCode : uint32_t {
  kSucceeded = 0,  // the device's roots are done without failure
  kFailed = 1,
  kStarted = 2,  // the device's backup starts
  kRunEnded = 3,
};

// Orders texts as their UTF-16 code units compare, one by one, the order
// in which the manager application and the status readers sort labels (a
// character outside the Basic Multilingual Plane sorts by its surrogates).
struct Utf16Less {
  bool operator()(std::wstring_view a, std::wstring_view b) const;
  using is_transparent = void;
};

// Label to result (0 = no failure, 1 = failure) of the devices of one run.
using DeviceResults = std::map<std::wstring, uint8_t, Utf16Less>;

// The "DevName" text: the labels whose result is 1, each followed by "\n".
std::wstring FailedDeviceList(const DeviceResults& results);

class DeviceStatus {
 public:
  // `channel` may be null: the StatusRecord is then not written. The store
  // and the channel must outlive the object.
  DeviceStatus(SettingsStore& settings, StatusChannel* channel);

  // kStarted publishes the label with state 2 and sets "LastBkStat" = 2;
  // kFailed and kSucceeded record the device's result (a failure reported
  // earlier in the run is never cleared); kRunEnded writes the outcome of
  // the run (label ignored) and forgets the results. Registry failures are
  // ignored; when "LastBkStat" cannot be written at the end, neither
  // "DevName" nor the StatusRecord changes. Other codes do nothing.
  void Report(std::wstring_view label, uint32_t code);

  // Whether "LastBkStat" says that a device's backup is under way.
  bool DeviceInProgress();
  // Ends a run that never reached its end as failed: "LastBkStat" 1, and
  // in "DevName" and the StatusRecord the device that the record shows
  // under way, if it still does (the record does not outlive a restart of
  // the machine). Devices finished earlier in that run are not known any
  // more.
  void EndInterruptedRun();

  const DeviceResults& results() const { return results_; }

 private:
  // Writes a run's outcome: "LastBkStat", then, when that worked, "DevName"
  // and the StatusRecord.
  void WriteOutcome(uint8_t status, const std::wstring& list);

  SettingsStore& settings_;
  StatusChannel* channel_;
  DeviceResults results_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_DEVICE_STATUS_H_
