// The library's entry points: thin wrappers over the one PanelLibrary that
// the program installed.
#include "shared/driver_interface.h"

#include <atomic>
#include <cstring>

#include "panelio/installed_library.h"
#include "panelio/panel_library.h"
#include "platform/win32_error.h"

namespace korvex {
namespace {

// The library every entry point forwards to; null until installed, and again after
// InstallPanelLibrary(nullptr).
std::atomic<PanelLibrary*> installed{nullptr};

// Acquire pairs with the release store in InstallPanelLibrary, so a thread that sees the pointer
// also sees the library as it was built before being installed.
PanelLibrary* Installed() { return installed.load(std::memory_order_acquire); }

}  // namespace

void InstallPanelLibrary(PanelLibrary* library) {
  installed.store(library, std::memory_order_release);
}

// Returns 0 whether or not a library is installed; with none, the call does nothing.
int32_t KVXSetLogFile(uint32_t mask, std::wstring_view path) {
  if (PanelLibrary* library = Installed()) library->SetLogFile(mask, path);
  return 0;
}

void KvxLogArgs(uint32_t level, std::wstring_view format,
                std::span<const KvxLogArg> args) {
  if (PanelLibrary* library = Installed()) library->Log(level, format, args);
}

// False when no library is installed; otherwise whatever the backend check reports.
bool KVXLoadLib() {
  PanelLibrary* library = Installed();
  return library != nullptr && library->BackendUsable();
}

// Only closes the log; the library stays installed, and later log calls write nothing.
void KVXFreeLib() {
  if (PanelLibrary* library = Installed()) library->CloseLog();
}

int32_t KVXScanForDevices(
    uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
  if (PanelLibrary* library = Installed()) {
    return library->ScanForDevices(count, table);
  }
  // With no library the caller still gets a zero count and a zeroed table, along with
  // kErrorNotReady.
  count = 0;
  std::memset(table.data(), 0, table.size_bytes());
  return static_cast<int32_t>(kErrorNotReady);
}

int32_t KVXReadReg(std::wstring_view serial, std::span<wchar_t> out) {
  if (PanelLibrary* library = Installed()) {
    return library->ReadAction(serial, out);
  }
  // Without a library the output becomes an empty string, provided it has room for the terminator.
  if (!out.empty()) out[0] = L'\0';
  return static_cast<int32_t>(kErrorNotReady);
}

int32_t KVXSendVPDInquery(const KVX_DEV_INFO_STRUCT& drive, uint8_t page,
                          std::span<uint8_t, kDriveBlockBytes> buffer) {
  if (PanelLibrary* library = Installed()) {
    return library->VpdInquiry(drive, page, buffer);
  }
  std::memset(buffer.data(), 0, buffer.size());
  return static_cast<int32_t>(kErrorNotReady);
}

int32_t KVXSendLogSense(const KVX_DEV_INFO_STRUCT& drive,
                        std::span<uint8_t> buffer, uint8_t page) {
  if (PanelLibrary* library = Installed()) {
    return library->LogSense(drive, buffer, page);
  }
  std::memset(buffer.data(), 0, buffer.size());
  return static_cast<int32_t>(kErrorNotReady);
}

int32_t KVXSendDiscreteCmd(uint32_t code, const KVX_DEV_INFO_STRUCT& drive,
                           std::span<uint8_t> data, uint32_t block,
                           uint32_t count) {
  if (PanelLibrary* library = Installed()) {
    return library->DiscreteCommand(code, drive, data, block, count);
  }
  return static_cast<int32_t>(kErrorNotReady);
}

// No backend serves the security device: no caller sends it a request.
int32_t KVXSendPasswordCmd(uint32_t /*code*/,
                           const KVX_DEV_INFO_STRUCT& /*drive*/,
                           std::span<uint8_t> /*buffer*/) {
  return static_cast<int32_t>(kErrorNotSupported);
}

}  // namespace korvex
