// The system's event log (ReportEvent): information entries under a source
// name, which the host keeps with its other service messages.
#ifndef KORVEX_PLATFORM_EVENT_LOG_H_
#define KORVEX_PLATFORM_EVENT_LOG_H_

#include <string_view>

namespace korvex {

class EventLog {
 public:
  virtual ~EventLog() = default;

  // One information entry (category 0, event id 0) with the text as its
  // one insertion string.
  virtual void ReportInformation(std::wstring_view source,
                                 std::wstring_view text) = 0;
  // One error entry, for failures that the host's own messages do not
  // cover.
  virtual void ReportError(std::wstring_view source,
                           std::wstring_view text) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_EVENT_LOG_H_
