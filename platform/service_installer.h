// Installing a service with the host: the service manager's entry (the
// service starts on demand and runs as the system) and the message bus's
// activation file and access policy, by which a client's call starts it.
#ifndef KORVEX_PLATFORM_SERVICE_INSTALLER_H_
#define KORVEX_PLATFORM_SERVICE_INSTALLER_H_

#include <string>

#include "platform/win32_error.h"

namespace korvex {

struct ServiceDefinition {
  // The service's name, also its display name: "KorBackServiceInt".
  std::wstring name;
  // The bus name it serves and the interface that callers may use.
  std::string bus_name;
  std::string interface_name;
  // Besides the system account, the members of this group may call it.
  std::string caller_group;
};

// The step of a service-manager operation that failed, so that the caller
// can say which.
enum class ServiceManagerStep {
  kNone,
  kOpenManager,    // the manager could not be reached
  kOpenService,    // the existing entry could not be opened
  kCreateService,  // the entry could not be written
  kDeleteService,  // the entry could not be removed
};

// Whether the service manager starts the service when the system starts.
enum class ServiceStartup {
  kUnknown,   // the manager cannot tell
  kAtBoot,    // enabled: started at system start
  kOnDemand,  // started only when a client calls it
};

class ServiceInstaller {
 public:
  virtual ~ServiceInstaller() = default;

  // Writes the bus activation file that starts this program (with no
  // arguments) for the bus name, and the bus policy that lets the system
  // account own the name and the system account and the caller group call
  // the interface. With via_service_manager the bus asks the service
  // manager to start the service's entry instead of starting the program
  // itself.
  virtual Win32Error InstallActivation(const ServiceDefinition& service,
                                       bool via_service_manager) = 0;
  // Removes both files; files that are not there are fine.
  virtual Win32Error RemoveActivation(const ServiceDefinition& service) = 0;

  // Whether the service manager has an entry for the service.
  virtual bool ServiceExists(const ServiceDefinition& service) = 0;
  // Creates the manager's entry: this program, as the system account,
  // started on demand and at system start (so that a schedule survives a
  // restart). On failure *failed_step tells which step failed.
  virtual Win32Error CreateService(const ServiceDefinition& service,
                                   ServiceManagerStep* failed_step) = 0;
  // Stops the service if it runs (the result of the stop is not waited
  // for beyond the manager's own bound) and deletes its entry.
  virtual Win32Error DeleteService(const ServiceDefinition& service,
                                   ServiceManagerStep* failed_step) = 0;

  // Whether the manager's entry starts the service at system start.
  virtual ServiceStartup Startup(const ServiceDefinition&) {
    return ServiceStartup::kUnknown;
  }
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_SERVICE_INSTALLER_H_
