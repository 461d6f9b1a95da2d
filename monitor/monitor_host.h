// What the monitor needs of the host and the drives, passed in so that
// tests can stand doubles in for any of it. None is owned; all outlive the
// monitor and every thread it starts.
#ifndef KORVEX_MONITOR_MONITOR_HOST_H_
#define KORVEX_MONITOR_MONITOR_HOST_H_

#include "monitor/diagnostic_dialogs.h"
#include "monitor/language_bitmaps.h"
#include "monitor/welcome_window.h"
#include "panelio/panel_library.h"
#include "platform/clock.h"
#include "platform/device_interfaces.h"
#include "platform/event_loop.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/sessions.h"
#include "platform/settings_store.h"
#include "platform/shared_library.h"
#include "platform/single_instance.h"
#include "platform/window_messages.h"

namespace korvex {

struct MonitorHost {
  SettingsStore* settings = nullptr;
  DeviceInterfaces* devices = nullptr;
  Processes* processes = nullptr;
  MessageBox* message_box = nullptr;
  WindowMessages* windows = nullptr;
  SharedLibraries* libraries = nullptr;
  SingleInstance* instance = nullptr;
  EventLoop* loop = nullptr;
  // The driver-interface library: scans, action texts, VPD inquiries and
  // the monitor's log.
  PanelLibrary* library = nullptr;
  // Every wait of the monitor between polls, retries and launches.
  Clock* clock = nullptr;
  // The namespace's files: the install folder and the drives' volumes.
  FileSystem* files = nullptr;
  // The own session and the console's, and their changes. None: the
  // monitor acts as the console's.
  Sessions* sessions = nullptr;
  // The mirror-failure windows. None: each goes to `message_box` as text.
  DiagnosticDialogs* diagnostic_dialogs = nullptr;
  // The first-run welcome. None: no one can see it, and the first-run flag
  // stays for a start that has a display.
  WelcomeWindow* welcome = nullptr;
  // Whether a language library's picture fits the windows. None: no window
  // shows a picture, and a library's pictures are not read.
  const BitmapCheck* bitmap_check = nullptr;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_MONITOR_HOST_H_
