/*
 * Tracks how each device of a backup run went and publishes that to the settings store and to the
 * status channel. Report is driven by codes: kStarted publishes the label as running, kFailed and
 * kSucceeded fill results_, and kRunEnded turns results_ into the failed-device list through
 * FailedDeviceList and passes it to WriteOutcome. WriteOutcome writes the status value, then the
 * list, then the record. Utf16Less orders the map, so the list comes out in UTF-16 code-unit
 * order. EndInterruptedRun uses the same list and outcome path for a run that was cut off before
 * kRunEnded.
 */
#include "backup_service/device_status.h"

#include <algorithm>
#include <string>

namespace korvex {
namespace {

// The UTF-16 unit that a character starts with, widened so that every
// surrogate sorts below U+E000 as in UTF-16.
uint32_t FirstUtf16Unit(wchar_t c) {
  const uint32_t code = static_cast<uint32_t>(c);
  // A character inside the Basic Multilingual Plane is a single unit, so its value is the unit
  // itself; for example, U+E000 stays 0xE000.
  if (code < 0x10000) return code;
  // Above the plane the high surrogate is computed: for U+1F600, 0x1F600 - 0x10000 = 0xF600,
  // shifted right by 10 gives 0x3D, and 0xD800 + 0x3D = 0xD83D.
  return 0xD800 + ((code - 0x10000) >> 10);
}

uint32_t SecondUtf16Unit(wchar_t c) {
  const uint32_t code = static_cast<uint32_t>(c);
  // This is only reached for two characters above the plane. It keeps the low ten bits: 0xF600 &
  // 0x3FF = 0x200, which gives 0xDE00 for U+1F600.
  return 0xDC00 + ((code - 0x10000) & 0x3FF);
}

}  // namespace

bool Utf16Less::operator()(std::wstring_view a, std::wstring_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Equal characters are skipped without conversion, so the first character that differs decides
    // the order.
    if (a[i] == b[i]) continue;
    const uint32_t ua = FirstUtf16Unit(a[i]);
    const uint32_t ub = FirstUtf16Unit(b[i]);
    // Different first units decide. U+1F600 (0xD83D) sorts below U+E000, the reverse of a
    // comparison of the raw wchar_t values.
    if (ua != ub) return ua < ub;
    // Two characters above the plane with the same high surrogate.
    return SecondUtf16Unit(a[i]) < SecondUtf16Unit(b[i]);
  }
  // When one text is a prefix of the other, the shorter one sorts first; for example, "E:" comes
  // before "E: ".
  return a.size() < b.size();
}

std::wstring FailedDeviceList(const DeviceResults& results) {
  std::wstring list;
  for (const auto& [label, failed] : results) {
    // Only result 1 adds a label. Because the map iterates in Utf16Less order, the list comes out
    // sorted, and an empty map yields an empty string.
    if (failed != 1) continue;
    list += label;
    list += L'\n';
  }
  return list;
}

DeviceStatus::DeviceStatus(SettingsStore& settings, StatusChannel* channel)
    : settings_(settings), channel_(channel) {}

void DeviceStatus::Report(std::wstring_view label, uint32_t code) {
  switch (static_cast<DeviceStatusCode>(code)) {
    case DeviceStatusCode::kStarted: {
      // The record is written even when the registry key cannot be created.
      if (channel_ != nullptr) channel_->Write(kStatusRunning, label);
      if (settings_.CreateKey(RegistryHive::kLocalMachine, kBackupStatusKey,
                              nullptr) == kErrorSuccess) {
        settings_.WriteDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                             kLastBackupStatusValue, kStatusRunning);
      }
      return;
    }
    case DeviceStatusCode::kFailed:
      // insert_or_assign overwrites an earlier 0, so a failure in any group of a device decides
      // that device's result.
      results_.insert_or_assign(std::wstring(label), uint8_t{1});
      return;
    case DeviceStatusCode::kSucceeded:
      // A failure of an earlier group of the same device stays.
      results_.try_emplace(std::wstring(label), uint8_t{0});
      return;
    case DeviceStatusCode::kRunEnded: {
      // The list is built before the map is cleared, so the next run starts empty. An empty list
      // means that no device failed, which gives status 0.
      const std::wstring list = FailedDeviceList(results_);
      results_.clear();
      WriteOutcome(list.empty() ? kStatusSucceeded : kStatusFailed, list);
      return;
    }
  }
}

bool DeviceStatus::DeviceInProgress() {
  uint32_t status = 0;
  // A failed read counts as not in progress; the status is compared only after a successful read.
  return settings_.ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                             kLastBackupStatusValue,
                             &status) == kErrorSuccess &&
         status == kStatusRunning;
}

void DeviceStatus::EndInterruptedRun() {
  // Any results still held from the interrupted run are discarded. Only the label that the record
  // shows as running is kept.
  results_.clear();
  StatusRecord record{};
  if (channel_ != nullptr && channel_->Read(&record) &&
      record.status == kStatusRunning) {
    const std::wstring label = RecordText(record.text);
    // An empty label leaves the list empty, and the outcome is still written as failed.
    if (!label.empty()) results_.insert_or_assign(label, uint8_t{1});
  }
  const std::wstring list = FailedDeviceList(results_);
  results_.clear();
  WriteOutcome(kStatusFailed, list);
}

void DeviceStatus::WriteOutcome(uint8_t status, const std::wstring& list) {
  // Each failure returns early, so "DevName" and the record change only after "LastBkStat" has
  // been written.
  if (settings_.CreateKey(RegistryHive::kLocalMachine, kBackupStatusKey,
                          nullptr) != kErrorSuccess) {
    return;
  }
  if (settings_.WriteDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                           kLastBackupStatusValue, status) != kErrorSuccess) {
    return;
  }
  // The result of the string write is not checked; the record is written either way.
  settings_.WriteString(RegistryHive::kLocalMachine, kBackupStatusKey,
                        kFailedDevicesValue, list);
  // The record keeps 507 characters of the list; the registry all.
  if (channel_ != nullptr) channel_->Write(status, list);
}

}  // namespace korvex
