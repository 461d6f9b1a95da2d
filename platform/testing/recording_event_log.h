// An EventLog double that keeps every entry, from any thread, for a test
// to look at.
#ifndef KORVEX_PLATFORM_TESTING_RECORDING_EVENT_LOG_H_
#define KORVEX_PLATFORM_TESTING_RECORDING_EVENT_LOG_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_log.h"

namespace korvex::testing {

struct LoggedEntry {
  bool error = false;
  std::wstring source;
  std::wstring text;

  friend bool operator==(const LoggedEntry&, const LoggedEntry&) = default;
};

class RecordingEventLog final : public EventLog {
 public:
  void ReportInformation(std::wstring_view source,
                         std::wstring_view text) override;
  void ReportError(std::wstring_view source, std::wstring_view text) override;

  std::vector<LoggedEntry> Entries();
  // The texts alone, in order.
  std::vector<std::wstring> Texts();

 private:
  std::mutex mutex_;
  std::vector<LoggedEntry> entries_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_RECORDING_EVENT_LOG_H_
