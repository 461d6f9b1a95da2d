/*
 * Runs a private dbus-daemon as a PeerProcess, using a configuration file written into the test's
 * folder, and takes the bus address from the daemon's first output line. OwnerProcess opens a
 * fresh sd-bus client connection for each query and asks the bus for the pid behind a name.
 * WaitUntilReleased polls OwnerProcess until the name has no owner.
 */
#include "platform/testing/private_bus.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

namespace korvex::testing {
namespace {

// Everyone may own and call everything: the tests check the service, not
// the policy, which the service's own policy file states for real buses.
std::string BusConfiguration(const std::string& socket,
                             const std::string& service_folder) {
  // The type element makes the daemon act as a system bus, and servicedir is the folder it
  // searches for activation files of services to start on their first call.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
         socket + R"(</listen>
  <servicedir>)" +
         service_folder + R"(</servicedir>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

std::unique_ptr<PrivateBus> PrivateBus::Start(
    const std::string& folder, const std::string& service_folder,
    std::string* why_not, const std::vector<std::string>& environment) {
  const char* const candidates[] = {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"};
  std::string program;
  for (const char* candidate : candidates) {
    // The first candidate that is executable is used.
    if (::access(candidate, X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) {
    *why_not = "dbus-daemon is not installed";
    return nullptr;
  }
  const std::string config = folder + "/bus.conf";
  // The temporary stream is flushed and closed at the end of this statement, before the daemon
  // starts and reads the file.
  std::ofstream(config) << BusConfiguration(folder + "/bus.socket",
                                            service_folder);
  std::unique_ptr<PeerProcess> daemon = PeerProcess::Start(
      program, {"--nofork", "--print-address=1", "--config-file=" + config},
      environment);
  if (daemon == nullptr) {
    *why_not = "dbus-daemon cannot be started";
    return nullptr;
  }
  // The address comes once the daemon listens.
  std::optional<std::string> address = daemon->ReadLine(10000);
  // An empty line also counts as failure. Returning here destroys daemon, which kills and reaps
  // it.
  if (!address || address->empty()) {
    *why_not = "dbus-daemon did not come up within ten seconds";
    return nullptr;
  }
  return std::unique_ptr<PrivateBus>(
      new PrivateBus(std::move(daemon), std::move(*address)));
}

std::optional<int> PrivateBus::OwnerProcess(const std::string& name) const {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return std::nullopt;
  std::optional<int> owner;
  if (sd_bus_set_address(bus, address_.c_str()) >= 0 &&
      sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
    sd_bus_message* reply = nullptr;
    uint32_t pid = 0;
    // When nobody owns the name, the call fails and owner stays empty.
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                           nullptr, &reply, "s", name.c_str()) >= 0 &&
        sd_bus_message_read(reply, "u", &pid) >= 0) {
      owner = static_cast<int>(pid);
    }
    sd_bus_message_unref(reply);
  }
  // The connection is released on every path, including a failed start.
  sd_bus_flush_close_unref(bus);
  return owner;
}

bool PrivateBus::WaitUntilReleased(const std::string& name,
                                   int timeout_ms) const {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // A failed query also ends the wait, in the same way as a name with no owner.
  while (OwnerProcess(name)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace korvex::testing
