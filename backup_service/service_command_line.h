// The backup service's command line: "UnregServer", "RegServer" or
// "Service" after a "-" or "/", ignoring case. The switch must run to the
// end of the line, so "-RegServer now" asks for nothing and the service
// runs.
#ifndef KORVEX_BACKUP_SERVICE_SERVICE_COMMAND_LINE_H_
#define KORVEX_BACKUP_SERVICE_SERVICE_COMMAND_LINE_H_

#include <string_view>

namespace korvex {

enum class ServiceSwitch { kNone, kUnregServer, kRegServer, kService };

// Looks at the text after each "-" and "/", from the left, and returns the
// first that is a switch name as a whole.
ServiceSwitch ScanServiceCommandLine(std::wstring_view command_line);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_SERVICE_COMMAND_LINE_H_
