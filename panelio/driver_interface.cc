// The library's entry points: one process-wide PanelLibrary over the real
// file system and the simulated drives of KORVEX_ROOT, made on first use so
// that a program that only scans (the backup service) needs no KVXLoadLib.
#include "shared/driver_interface.h"

#include <memory>
#include <mutex>

#include "panelio/panel_library.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/simulated_drives.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/win32_error.h"

namespace korvex {
namespace {

struct Library {
  std::unique_ptr<FileSystem> file_system = posix::NewPosixFileSystem();
  std::unique_ptr<SimulatedDrives> drives = posix::NewPosixSimulatedDrives();
  PanelLibrary library{file_system.get(), drives.get(),
                       [] { return posix::OpenMachineSettingsStore(); }};
};

// Never destroyed: listener threads may still log while the process exits.
PanelLibrary& TheLibrary() {
  static Library* const library = new Library;
  return library->library;
}

}  // namespace

int32_t KVXSetLogFile(uint32_t mask, std::wstring_view path) {
  TheLibrary().SetLogFile(mask, path);
  return 0;
}

void KvxLogArgs(uint32_t level, std::wstring_view format,
                std::span<const KvxLogArg> args) {
  TheLibrary().Log(level, format, args);
}

bool KVXLoadLib() { return TheLibrary().BackendUsable(); }

void KVXFreeLib() { TheLibrary().CloseLog(); }

int32_t KVXScanForDevices(
    uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
  return TheLibrary().ScanForDevices(count, table);
}

int32_t KVXReadReg(std::wstring_view serial, std::span<wchar_t> out) {
  return TheLibrary().ReadAction(serial, out);
}

int32_t KVXSendVPDInquery(const KVX_DEV_INFO_STRUCT& drive, uint8_t page,
                          std::span<uint8_t, kDriveBlockBytes> buffer) {
  return TheLibrary().VpdInquiry(drive, page, buffer);
}

int32_t KVXSendLogSense(const KVX_DEV_INFO_STRUCT& drive,
                        std::span<uint8_t> buffer, uint8_t page) {
  return TheLibrary().LogSense(drive, buffer, page);
}

int32_t KVXSendDiscreteCmd(uint32_t code, const KVX_DEV_INFO_STRUCT& drive,
                           std::span<uint8_t> data, uint32_t block,
                           uint32_t count) {
  return TheLibrary().DiscreteCommand(code, drive, data, block, count);
}

// The security device is not simulated: no caller sends it a request.
int32_t KVXSendPasswordCmd(uint32_t /*code*/,
                           const KVX_DEV_INFO_STRUCT& /*drive*/,
                           std::span<uint8_t> /*buffer*/) {
  return static_cast<int32_t>(kErrorNotSupported);
}

}  // namespace korvex
