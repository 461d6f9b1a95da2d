// Installing the service on Linux, as three files written by root:
// - the bus activation file "<bus name>.service" in KORVEX_DBUS_SERVICE_DIR
//   (default /usr/share/dbus-1/system-services): Exec is this program's
//   full path with no argument; with the service manager, SystemdService
//   names the unit;
// - the bus policy "<bus name>.conf" in KORVEX_DBUS_POLICY_DIR (default
//   /etc/dbus-1/system.d);
// - the service manager's entry, the systemd unit "<name>.service" in
//   KORVEX_SYSTEMD_UNIT_DIR (default /etc/systemd/system): Type=notify, as
//   root, with the KORVEX_ROOT of the installing process when one is set,
//   started on demand and, with [Install] WantedBy=multi-user.target and
//   enabled, at system start, so that the schedule runs after a restart.
//   Enabled is the link "multi-user.target.wants/<name>.service" in the
//   unit folder, made by "systemctl enable" where systemd runs and by the
//   installer itself in a folder of its own.
// Each file is written whole under a temporary name and renamed into
// place, mode 0644 set through its descriptor: a symlink at its name is
// replaced, never followed, and a folder given as a symlink is refused.
// A missing folder is created (its parent must exist).
//
// systemd itself is told (daemon-reload, enable, and stop and disable
// before a unit is deleted) only when it runs and the unit folder is its
// own, that is when KORVEX_SYSTEMD_UNIT_DIR is not set.
#ifndef KORVEX_PLATFORM_POSIX_SYSTEMD_SERVICE_INSTALLER_H_
#define KORVEX_PLATFORM_POSIX_SYSTEMD_SERVICE_INSTALLER_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/service_installer.h"

namespace korvex::posix {

std::unique_ptr<ServiceInstaller> NewSystemdServiceInstaller();

// The files' texts, for the given program path and machine root (empty:
// none), exposed for tests.
std::string ActivationFileText(const ServiceDefinition& service,
                               std::string_view program,
                               bool via_service_manager);
std::string PolicyFileText(const ServiceDefinition& service);
std::string UnitFileText(const ServiceDefinition& service,
                         std::string_view program, std::string_view root);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SYSTEMD_SERVICE_INSTALLER_H_
