/*
 * Each candidate is the whole rest of the line after a dash or slash, so only a switch that ends
 * the line can match, and the leftmost such match wins.
 */
#include "backup_service/service_command_line.h"

#include "platform/text.h"

namespace korvex {

ServiceSwitch ScanServiceCommandLine(std::wstring_view command_line) {
  struct Name {
    std::wstring_view text;
    ServiceSwitch value;
  };
  static constexpr Name kNames[] = {
      {L"UnregServer", ServiceSwitch::kUnregServer},
      {L"RegServer", ServiceSwitch::kRegServer},
      {L"Service", ServiceSwitch::kService},
  };
  // Each search resumes one past the last hit, so "--RegServer" first tries "-RegServer", fails,
  // then matches "RegServer".
  for (size_t at = command_line.find_first_of(L"-/");
       at != std::wstring_view::npos;
       at = command_line.find_first_of(L"-/", at + 1)) {
    std::wstring_view rest = command_line.substr(at + 1);
    for (const Name& name : kNames) {
      if (EqualsIgnoringCase(rest, name.text)) return name.value;
    }
  }
  return ServiceSwitch::kNone;
}

}  // namespace korvex
