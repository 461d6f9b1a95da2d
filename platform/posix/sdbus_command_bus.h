// The command bus on Linux: D-Bus through sdbus-c++ (over sd-bus), on the
// system bus or the bus that DBUS_SYSTEM_BUS_ADDRESS names.
//
// A served object runs its own loop thread that polls the connection and
// a wake-up descriptor, so that stopping never waits for a call that does
// not come, and a broken connection ends the loop and is reported instead
// of ending the process.
#ifndef KORVEX_PLATFORM_POSIX_SDBUS_COMMAND_BUS_H_
#define KORVEX_PLATFORM_POSIX_SDBUS_COMMAND_BUS_H_

#include <memory>
#include <string_view>

#include "platform/command_bus.h"

namespace korvex::posix {

std::unique_ptr<CommandBus> NewSystemCommandBus();

// The Win32 code for a D-Bus error name (as the bus or sd-bus names it).
Win32Error Win32ErrorFromBusError(std::string_view name);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SDBUS_COMMAND_BUS_H_
