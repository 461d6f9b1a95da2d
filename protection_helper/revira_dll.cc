// The exports of libReviraDLL.so. Each call builds what it needs and
// closes it again (the settings store, the X11 connection, a Qt
// application when the host has none): the library is a guest in another
// program, keeps nothing between calls and never ends its host; every
// failure, an exception included, is a return value.
#include "protection_helper/revira_dll.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "platform/posix/posix_message_box.h"
#include "platform/posix/proc_process_list.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/posix/x11_window_messages.h"
#include "platform/qt/display_check.h"
#include "platform/window_messages.h"
#include "protection_helper/message_box_tips_dialog.h"
#include "protection_helper/pelleron_requests.h"
#include "protection_helper/qt_tips_dialog.h"
#include "protection_helper/registry_calls.h"
#include "protection_helper/revira_instances.h"

namespace {

using korvex::Win32Error;

// The error of an exception that escaped a registry call.
Win32Error ErrorOfException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return korvex::kErrorNotEnoughMemory;
  } catch (...) {
    return korvex::kErrorGenFailure;
  }
}

// The library's own copy of the registered message names goes with the
// library: a host that loads and unloads it again keeps nothing of it.
__attribute__((destructor)) void ForgetMessagesAtUnload() {
  korvex::ForgetRegisteredMessages();
}

}  // namespace

std::int32_t ReviraFunction::GetRegValue(HKEY root, const wchar_t* subKey,
                                         const wchar_t* valueName,
                                         std::uint32_t /*type*/, void* data,
                                         std::uint32_t size) {
  try {
    std::unique_ptr<korvex::SettingsStore> store =
        korvex::posix::OpenMachineSettingsStore();
    return static_cast<std::int32_t>(korvex::revira::GetRegistryValue(
        store.get(), reinterpret_cast<std::uintptr_t>(root), subKey, valueName,
        data, size));
  } catch (...) {
    return static_cast<std::int32_t>(ErrorOfException());
  }
}

std::int32_t ReviraFunction::SetRegValue(HKEY root, const wchar_t* subKey,
                                         const wchar_t* valueName,
                                         std::uint32_t type, const void* data,
                                         std::uint32_t size) {
  try {
    std::unique_ptr<korvex::SettingsStore> store =
        korvex::posix::OpenMachineSettingsStore();
    return static_cast<std::int32_t>(korvex::revira::SetRegistryValue(
        store.get(), reinterpret_cast<std::uintptr_t>(root), subKey, valueName,
        type, data, size));
  } catch (...) {
    return static_cast<std::int32_t>(ErrorOfException());
  }
}

bool ReviraFunction::IsReviraRunning() {
  try {
    std::vector<korvex::ProcessEntry> processes;
    if (korvex::posix::ListHostProcesses(&processes) != korvex::kErrorSuccess) {
      return false;
    }
    return korvex::revira::TwoRevirasIn(processes);
  } catch (...) {
    return false;
  }
}

ReviraFunction& ReviraFunction::operator=(const ReviraFunction&) {
  return *this;
}

extern "C" int ReviraBackupSysApp(std::uint16_t value) {
  try {
    std::unique_ptr<korvex::WindowMessages> windows =
        korvex::posix::NewX11WindowMessages();
    return korvex::revira::PostToPelleron(
        windows.get(), korvex::revira::kBackupSystemRequest, value);
  } catch (...) {
    return 1;
  }
}

extern "C" int ReviraDisplayTips(std::uint16_t value) {
  try {
    std::unique_ptr<korvex::MessageBox> box =
        korvex::posix::NewTextMessageBox(stderr);
    std::unique_ptr<korvex::revira::TipsDialog> text =
        korvex::revira::NewMessageBoxTipsDialog(box.get());
    std::unique_ptr<korvex::revira::TipsDialog> dialog;
    if (korvex::qt::DisplayOpens()) {
      dialog = korvex::revira::NewQtTipsDialog(text.get());
    }
    std::unique_ptr<korvex::WindowMessages> windows =
        korvex::posix::NewX11WindowMessages();
    return korvex::revira::AskTipsThenPost(
        dialog != nullptr ? dialog.get() : text.get(), windows.get(), value,
        stderr);
  } catch (...) {
    return 0;
  }
}
