// A private message bus for process-level tests of the backup service: a
// dbus-daemon of its own, configured as a system bus whose activation
// files come from a folder the test chooses, so that a registered service
// is started by the first call as on a real machine. The daemon inherits
// this process's environment, and so do the services it starts.
#ifndef KORVEX_PLATFORM_TESTING_PRIVATE_BUS_H_
#define KORVEX_PLATFORM_TESTING_PRIVATE_BUS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/peer_process.h"

namespace korvex::testing {

class PrivateBus {
 public:
  // Writes the bus configuration into `folder` and starts the daemon,
  // which looks for activation files in `service_folder`; `environment`
  // ("NAME=value" each) is added to what the daemon and its services get.
  // Null, with the reason in *why_not, when dbus-daemon is not installed
  // or did not come up within ten seconds. The daemon ends with the
  // object.
  static std::unique_ptr<PrivateBus> Start(
      const std::string& folder, const std::string& service_folder,
      std::string* why_not, const std::vector<std::string>& environment = {});

  // The address for DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  // The process that owns `name` on this bus, if one does.
  std::optional<int> OwnerProcess(const std::string& name) const;

  // Waits until nobody owns `name`; false when it is still owned after
  // timeout_ms.
  bool WaitUntilReleased(const std::string& name, int timeout_ms) const;

 private:
  PrivateBus(std::unique_ptr<PeerProcess> daemon, std::string address)
      : daemon_(std::move(daemon)), address_(std::move(address)) {}

  std::unique_ptr<PeerProcess> daemon_;
  std::string address_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_PRIVATE_BUS_H_
