// What the monitor needs of the host, passed in so that tests can stand
// doubles in for any of it. None is owned; all outlive the monitor.
#ifndef KORVEX_MONITOR_MONITOR_HOST_H_
#define KORVEX_MONITOR_MONITOR_HOST_H_

#include "platform/device_interfaces.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/process.h"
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
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_MONITOR_HOST_H_
