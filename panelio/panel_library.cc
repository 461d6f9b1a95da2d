#include "panelio/panel_library.h"

#include <memory>
#include <vector>

#include "panelio/drive_record.h"
#include "panelio/log_format.h"
#include "platform/text.h"

namespace korvex {
namespace {

// Levels written whatever the mask: the banner (0xFFFF shares these bits),
// the session shut-down line and errors.
constexpr uint32_t kAlwaysLogged = kKvxLogShutdown | kKvxLogError;

}  // namespace

bool ShouldLog(uint32_t mask, uint32_t level) {
  return (level & (mask | kAlwaysLogged)) != 0;
}

PanelLibrary::PanelLibrary(FileSystem* file_system, SimulatedDrives* drives)
    : file_system_(file_system), drives_(drives) {}

void PanelLibrary::SetLogFile(uint32_t mask, std::wstring_view path) {
  std::lock_guard<std::mutex> guard(log_mutex_);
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
  if (log_path_.empty() || !ShouldLog(log_mask_, level)) return;
  std::string entry = EncodeUtf8(FormatLogText(format, args));
  if (entry.empty() || entry.back() != '\n') entry += '\n';

  // Opened for each entry, so that a log removed or replaced while the
  // program runs is simply started again. A link in its place is refused.
  std::unique_ptr<File> file;
  OpenOptions options;
  options.access = kGenericWrite;
  options.disposition = CreateDisposition::kOpenAlways;
  options.safe = true;
  if (file_system_->OpenFile(log_path_, options, &file) != kErrorSuccess) {
    return;  // logging must never stop the caller
  }
  int64_t position = 0;
  size_t written = 0;
  if (file->Seek(0, SeekOrigin::kEnd, &position) == kErrorSuccess) {
    file->Write(entry.data(), entry.size(), &written);
  }
}

bool PanelLibrary::BackendUsable() {
  std::vector<SimulatedDrive> drives;
  return drives_->Load(&drives, nullptr) == kErrorSuccess;
}

int32_t PanelLibrary::ScanForDevices(
    uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
  std::vector<SimulatedDrive> drives;
  const Win32Error error = drives_->Load(&drives, nullptr);
  if (error != kErrorSuccess) drives.clear();
  count = FillScanTable(drives, table);
  return static_cast<int32_t>(error);
}

}  // namespace korvex
