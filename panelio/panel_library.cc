/*
 * Implements PanelLibrary. Log settings are held under one mutex, and each entry is formatted and
 * appended to the log file while that mutex is held. Every drive request reads the serial number
 * from the caller's record and forwards it to the DriveBackend, whose Win32Error result is
 * returned as int32_t. Scans copy the backend's records into a fixed-size table that is zeroed
 * first. Action texts come from a settings store that is opened anew for each request.
 */
#include "panelio/panel_library.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "panelio/log_format.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// Levels written whatever the mask: the banner (0xFFFF shares these bits),
// the session shut-down line and errors.
constexpr uint32_t kAlwaysLogged = kKvxLogShutdown | kKvxLogError;

}  // namespace

// A level passes when any of its bits is in the mask or in kAlwaysLogged; a mask of 0 still passes
// shut-down and error entries. Log also drops everything while no path is set.
bool ShouldLog(uint32_t mask, uint32_t level) {
  return (level & (mask | kAlwaysLogged)) != 0;
}

PanelLibrary::PanelLibrary(FileSystem* file_system, DriveBackend* drives,
                           SettingsOpener open_settings)
    : file_system_(file_system),
      drives_(drives),
      open_settings_(std::move(open_settings)) {}

void PanelLibrary::SetLogFile(uint32_t mask, std::wstring_view path) {
  std::lock_guard<std::mutex> guard(log_mutex_);
  // Both are set under the lock, so Log never sees a new mask with an old path. An empty path
  // stops logging just as CloseLog does.
  log_mask_ = mask;
  log_path_ = path;
}

void PanelLibrary::CloseLog() {
  std::lock_guard<std::mutex> guard(log_mutex_);
  log_mask_ = 0;
  log_path_.clear();
}

void PanelLibrary::Log(uint32_t level, std::wstring_view format,
                       std::span<const KvxLogArg> args) {
  std::lock_guard<std::mutex> guard(log_mutex_);
  // The lock is held through formatting and writing, so entries from several threads never
  // interleave, and a concurrent SetLogFile waits for the entry to finish.
  if (log_path_.empty() || !ShouldLog(log_mask_, level)) return;
  std::string entry = EncodeUtf8(FormatLogText(format, args));
  if (entry.empty() || entry.back() != '\n') entry += '\n';

  // Opened for each entry, so that a log removed or replaced while the
  // program runs is simply started again. A link in its place is refused.
  // Appended, so that the monitors of several sessions, which share the
  // log, never write over each other's lines.
  std::unique_ptr<File> file;
  OpenOptions options;
  options.access = kFileAppendData;
  options.disposition = CreateDisposition::kOpenAlways;
  options.safe = true;
  if (file_system_->OpenFile(log_path_, options, &file) != kErrorSuccess) {
    return;  // logging must never stop the caller
  }
  size_t written = 0;
  // The write result is not checked, so that a failing write, like a failed open, never reaches
  // the caller.
  file->Write(entry.data(), entry.size(), &written);
}

bool PanelLibrary::BackendUsable() {
  std::vector<KVX_DEV_INFO_STRUCT> records;
  // A throwaway scan; only its result matters.
  return drives_->Scan(&records) == kErrorSuccess;
}

int32_t PanelLibrary::ScanForDevices(
    uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
  // The whole table is zeroed first, so every slot past `count` reads as zero even if the caller
  // filled it, as the tests do with 0xAB.
  std::memset(table.data(), 0, table.size_bytes());
  std::vector<KVX_DEV_INFO_STRUCT> records;
  const Win32Error error = drives_->Scan(&records);
  // Records from a failed scan are discarded, so count becomes 0 while the scan's error is still
  // returned.
  if (error != kErrorSuccess) records.clear();
  // For example, 33 attached drives give count 32; the last record is dropped.
  count = static_cast<uint32_t>(std::min(records.size(), table.size()));
  std::copy_n(records.begin(), count, table.begin());
  return static_cast<int32_t>(error);
}

int32_t PanelLibrary::ReadAction(std::wstring_view serial,
                                 std::span<wchar_t> out) {
  // The buffer is terminated first, so every failure leaves an empty string.
  if (!out.empty()) out[0] = L'\0';
  if (!open_settings_ || out.empty() || serial.empty()) {
    return kErrorFileNotFound;
  }
  std::unique_ptr<SettingsStore> settings = open_settings_();
  if (settings == nullptr) return kErrorFileNotFound;
  std::wstring text;
  if (Win32Error error = settings->ReadString(
          RegistryHive::kLocalMachine, kButtonActionsKey, serial, &text)) {
    return static_cast<int32_t>(error);
  }
  // Text longer than the buffer is cut to fit with its terminator: a 4-element buffer and text
  // "shutdown" give "shu". The earlier check guarantees out.size() is at least 1.
  const size_t length = std::min(text.size(), out.size() - 1);
  std::copy_n(text.begin(), length, out.begin());
  out[length] = L'\0';
  return 0;
}

int32_t PanelLibrary::VpdInquiry(const KVX_DEV_INFO_STRUCT& drive, uint8_t page,
                                 std::span<uint8_t, kDriveBlockBytes> buffer) {
  // Only the serial in the record is used, so a record from an earlier scan still works while its
  // drive stays attached.
  return static_cast<int32_t>(
      drives_->VpdPage(SerialNumberOf(drive), page, buffer));
}

int32_t PanelLibrary::LogSense(const KVX_DEV_INFO_STRUCT& drive,
                               std::span<uint8_t> buffer, uint8_t page) {
  return static_cast<int32_t>(
      drives_->SmartLog(SerialNumberOf(drive), page, buffer));
}

int32_t PanelLibrary::DiscreteCommand(uint32_t code,
                                      const KVX_DEV_INFO_STRUCT& drive,
                                      std::span<uint8_t> data, uint32_t block,
                                      uint32_t count) {
  const std::wstring serial = SerialNumberOf(drive);
  switch (code) {
    // block, count and data go to the backend unchanged. Any other code is refused here without
    // reaching a drive.
    case kDiscreteRead:
      return static_cast<int32_t>(
          drives_->ReadBlocks(serial, block, count, data));
    case kDiscreteWrite:
      return static_cast<int32_t>(
          drives_->WriteBlocks(serial, block, count, data));
    default:
      return kErrorInvalidFunction;
  }
}

}  // namespace korvex
