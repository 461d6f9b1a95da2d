/*
 * Builds the two bundles the rest of the program passes around: the bus endpoint where commands
 * arrive, with the run signals it announces, and the service definition used to install it.
 */
#include "backup_service/service_identity.h"

#include <string>

#include "backup_service/run_report.h"

namespace korvex {

CommandEndpoint KorBackCommandEndpoint() {
  return {.bus_name = std::string(kServiceBusName),
          .object_path = std::string(kKorBackIObjectPath),
          .interface_name = std::string(kIKorBackIInterface),
          .signal_names = RunSignalNames()};
}

ServiceDefinition KorBackServiceDefinition() {
  return {.name = std::wstring(kServiceName),
          .bus_name = std::string(kServiceBusName),
          .interface_name = std::string(kIKorBackIInterface),
          .caller_group = std::string(kCallerGroup)};
}

}  // namespace korvex
